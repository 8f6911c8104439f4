// A stranger's module under our module's name: it says so on standard error
// as soon as it is loaded, before any entry point could refuse it. The tests
// plant it where no module may ever be looked for.
#include <cstdio>

namespace {

[[gnu::constructor]] void say_it_ran() {
    std::fputs("planted module ran\n", stderr);
}

}  // namespace
