#include "platform/prompter/prompter.h"

// The prompter installed lives apart from the Qt one, so that installing one
// links no widgets.
namespace platform {

namespace {
Prompter* g_prompter = nullptr;
}  // namespace

void set_prompter(Prompter* p) {
    g_prompter = p;
}

Prompter* installed_prompter() {
    return g_prompter;
}

}  // namespace platform
