/*
 * Starts a helper process with one document path as its only argument and one end of a socket pair
 * as its descriptor 3. Nothing starts when the helper path is empty, when an argument is a scheme
 * link, or when no argument ends in .tldb. On success the other end stays open and goes back with
 * the process id; on failure the descriptors opened here are closed and the result is empty.
 */
#include "tl_host/launch_check_start.h"

#include "tl_threads/beside_window_thread.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace tl::host {
namespace {

constexpr int helperChannel = 3; // the helper's end of the socket

bool endsWith(const std::string &text, const char *suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isSchemeLink(const std::string &argument)
{
    // Only the argument's letters are lowered before comparing, so this text must stay in lower
    // case; "Tillora-Atelio:x" matches it.
    static constexpr char scheme[] = "tillora-atelio:";
    const std::size_t n = sizeof scheme - 1;
    return argument.size() >= n && std::equal(scheme, scheme + n, argument.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
    });
}

} // namespace

engine::ModuleContext::StartedHelper startLaunchCheck(const QString &helper, const ArgumentList &arguments)
{
    if (helper.isEmpty() || std::any_of(arguments.begin(), arguments.end(), isSchemeLink))
        return {};
    const auto document = std::find_if(
        arguments.begin(), arguments.end(), [](const std::string &a) { return endsWith(a, ".tldb"); });
    if (document == arguments.end())
        return {};
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    // Above the helper's channel, so that putting it there clears its
    // close-on-exec flag.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, helperChannel + 1);
    ::close(ends[1]);
    const QByteArray program = QFile::encodeName(helper);
    std::string argument = *document;
    char *argv[] = {const_cast<char *>(program.constData()), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    pid_t process = 0;
    bool started = false;
    if (theirs >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        threads::BesideWindowThread beside;
        started = posix_spawn_file_actions_adddup2(&actions, theirs, helperChannel) == 0
            && posix_spawn(&process, program.constData(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (started)
            beside.alsoProcess(process);
    }
    // A started helper has its own copy by now. Keeping this one open would stop the socket from
    // reporting end of file when the helper exits.
    if (theirs >= 0)
        ::close(theirs);
    if (!started) {
        ::close(ends[0]);
        return {};
    }
    return {.socket = ends[0], .process = process, .argument = *document};
}

} // namespace tl::host
