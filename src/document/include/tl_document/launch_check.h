#pragma once

#include "tl_document/document_lock.h"

#include <QString>

#include <functional>
#include <memory>

namespace tl::document {

// The quick check of the document a start was handed, begun as early as the
// start can (in a helper process the host starts first, or on threads of the
// module as it starts), beside everything the start does before it opens
// that document. The open takes its answer in place of running the
// check again only when nothing can have changed the file since: a
// connection of its own (the witness) reads the file's version before the
// check reads anything, the lock's claim is watched from inside its write
// transaction so that its row is the one commit allowed in between, and at
// the moment the open would check, the witness still reads that version
// and the path still names the file that was checked. Anything else, or
// any doubt, and the open checks as it always does; this never reports.
//
// Thread-safe. Ending it (the last owner lets go) interrupts a check still
// running and ends its threads and connections.
class LaunchQuickCheck final : public ClaimWitness {
public:
    // Begins the check of a plain document file that exists; none for a
    // missing one or an encrypted one, whose key comes later. `beforeItRuns`
    // runs on the check's thread just before the check reads the file
    // (tests hold it there); none: nothing.
    [[nodiscard]] static std::shared_ptr<LaunchQuickCheck> start(
        const QString &path, std::function<void()> beforeItRuns = {});

    // The same check begun by a helper process (tl_launch_check) that the
    // host started before the module loaded, to which `socket` talks.
    struct StartedHelper {
        int socket = -1;
        qint64 process = 0;
        // The path the helper was given.
        QString argument;
    };
    // Takes over the helper's check of `path`; none, with the helper ended,
    // when start() would check none or the helper checks another file.
    [[nodiscard]] static std::shared_ptr<LaunchQuickCheck> adopt(
        const QString &path, const StartedHelper &helper);
    // Ends a helper that no open will ask.
    static void endHelper(const StartedHelper &helper) noexcept;
    ~LaunchQuickCheck() override;
    LaunchQuickCheck(const LaunchQuickCheck &) = delete;
    LaunchQuickCheck &operator=(const LaunchQuickCheck &) = delete;

    // The canonical path of the file checked.
    [[nodiscard]] const QString &path() const noexcept;

    // The lock's claim of the file (see ClaimWitness); a claim it was not
    // told of, or one that met any other commit, spoils the answer.
    void claimHeld() noexcept override;
    void claimCommitted(const std::function<bool()> &nothingElseSince) noexcept override;

    // On the document's database thread, at the moment the open would run
    // the check, after the open's first statement: whether the early check
    // answered "ok" and nothing but the witnessed claim has committed since
    // it began, for the file `path` names now. Waits for a check still
    // running. Answers once; later calls say false.
    [[nodiscard]] bool passedFor(const QString &path) noexcept;

    // For reads begun beside the check on connections of their own: waits
    // until the witness has read the file's version (reads begun after that
    // are covered by it); false when it never will.
    [[nodiscard]] bool awaitWitness() noexcept;
    // Whether the path names the file the witness opened; a reader that
    // opened the path just before this answered true read that file.
    [[nodiscard]] bool namesWitnessedFile() const noexcept;
    // On the document's database thread, after the lock's claim: whether
    // nothing but that claim has committed since the witness first read the
    // file, which the path still names. Leaves the check's own answer to
    // passedFor.
    [[nodiscard]] bool unchangedSinceWitness(const QString &path) noexcept;

    // Waits until the check has answered, or was stopped.
    void waitForAnswer() noexcept;
    // Whether it has answered, or was stopped; never waits.
    [[nodiscard]] bool answered() const noexcept;

    // Ends the threads and connections now (the destructor does too).
    void close() noexcept;

    struct State;

private:
    explicit LaunchQuickCheck(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace tl::document
