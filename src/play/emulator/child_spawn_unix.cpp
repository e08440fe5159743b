/*
 * Starts a child program through posix_spawn and puts its signals back to their defaults.
 * spawnChild gathers stream redirections and attributes, then has childSignalsAtDefault fill in
 * the signal set, mask and flags; that in turn calls defaultChildSignals to merge SIGXFSZ into the
 * set. Each step returns an error number, and the first failure skips the later steps.
 */
#include "play/emulator/child_spawn_unix.h"

#include <fcntl.h>
#include <signal.h>

#include <initializer_list>

extern char** environ;

namespace kalt {

int spawnChild(pid_t& pid, const std::string& path, std::vector<std::string> arguments, const ChildStart& start) {
    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) return err;
    posix_spawnattr_t attributes;
    if (int err = posix_spawnattr_init(&attributes); err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    int err = 0;
    // From here err carries the first failure past the remaining steps, so both destroy calls
    // below run on success and failure alike.
    if (start.inputFromNull) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0 && start.output >= 0) err = posix_spawn_file_actions_adddup2(&actions, start.output, 1);
    if (err == 0 && start.output >= 0) err = posix_spawn_file_actions_adddup2(&actions, start.output, 2);
    // Group 0 means the child's own id as group id; it takes effect only with
    // POSIX_SPAWN_SETPGROUP, passed as an extra flag below.
    if (err == 0 && start.ownGroup) err = posix_spawnattr_setpgroup(&attributes, 0);
    if (err == 0)
        err = childSignalsAtDefault(attributes, static_cast<short>(start.ownGroup ? POSIX_SPAWN_SETPGROUP : 0));
    std::vector<char*> argv;
    // The pointers lead into the by-value `arguments`, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (err == 0) err = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

int defaultChildSignals(posix_spawnattr_t& attributes) {
    sigset_t reset;
    short flags = 0;
    if (int err = posix_spawnattr_getsigdefault(&attributes, &reset); err != 0) return err;
    if (int err = posix_spawnattr_getflags(&attributes, &flags); err != 0) return err;
    // Without the flag the stored set was not in force, so merging starts from an empty one.
    if ((flags & POSIX_SPAWN_SETSIGDEF) == 0) sigemptyset(&reset);
    sigaddset(&reset, SIGXFSZ);
    if (int err = posix_spawnattr_setsigdefault(&attributes, &reset); err != 0) return err;
    return posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

void defaultSignalsInChild() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

int childSignalsAtDefault(posix_spawnattr_t& attributes, short moreFlags) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signo);
    sigset_t none;
    sigemptyset(&none);
    int err = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (err == 0) err = posix_spawnattr_setsigmask(&attributes, &none);
    // Setting flags replaces the earlier ones, so moreFlags has to be joined in here.
    if (err == 0)
        err = posix_spawnattr_setflags(&attributes,
                                       static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | moreFlags));
    // Comes last because it reads back the set and flags stored above and adds to them.
    if (err == 0) err = defaultChildSignals(attributes);
    return err;
}

}  // namespace kalt
