#include "platform/context.hpp"

namespace platform {

Context::Context(std::filesystem::path dir) : units(console, std::move(dir)) {}

void stop(Context& ctx, int code, std::string_view message, std::string_view caption) {
    if (!message.empty()) ctx.console.message_box(message, caption);
    throw ProgramStop{code};
}

}  // namespace platform
