/*
 * Runs a second-factor dialog around a caller's submit function and turns the outcome into a
 * normal return or an exception. runSecondFactorPrompt hands the dialog a wrapped submit,
 * answerSubmit, and both work on one PromptState. The wrapper records the final answer there, and
 * the runner reads it once the dialog's task has ended. The exception classes map their specific
 * failures to the general FailureReason.
 */
#include "tl_core/identity/second_factor.h"

#include "tl_core/async/async.h"
#include "tl_core/async/resilience.h"

namespace tl {

namespace {

FailureReason reasonOf(SecondFactorFailure failure)
{
    switch (failure) {
    case SecondFactorFailure::cancelled:
        return FailureReason::cancelled;
    case SecondFactorFailure::tooManyAttempts:
        return FailureReason::rateLimited;
    case SecondFactorFailure::expired:
        break;
    }
    return FailureReason::invalid;
}

// Failures without a case of their own, sessionExpired among them, count as invalid.
FailureReason reasonOf(SecondFactorEnrollmentFailure failure)
{
    using F = SecondFactorEnrollmentFailure;
    switch (failure) {
    case F::network:
        return FailureReason::offline;
    case F::tooManyAttempts:
        return FailureReason::rateLimited;
    case F::recentLoginRequired:
        return FailureReason::unauthorized;
    case F::unknown:
        return FailureReason::internal;
    default:
        return FailureReason::invalid;
    }
}

// What the runner keeps between the dialog's submits; shared with them, as
// a dialog may call one after the runner has returned.
struct PromptState {
    SecondFactorSubmit submit;
    std::optional<SecondFactorAnswer> settled; // the final answer
    // What submit threw, kept so that the runner can rethrow the original exception after the
    // dialog has received a plain failed answer.
    std::exception_ptr failure;
    // Set only while a check is running; the runner waits on it if the dialog closes first.
    std::shared_ptr<OneShot<>> inFlight;
    bool closed = false;
};

// Takes the state by value so that the coroutine frame keeps it alive across the await. Once the
// prompt is closed or settled, submit is not called again.
QCoro::Task<SecondFactorResult> answerSubmit(std::shared_ptr<PromptState> state, QString id, QString code)
{
    if (state->closed)
        co_return SecondFactorResult {SecondFactorAnswer::failed};
    if (state->settled)
        co_return SecondFactorResult {*state->settled};
    // A second code sent during a running check is turned away as wrongCode, an answer that
    // settles nothing, so the first check still decides.
    if (state->inFlight)
        co_return SecondFactorResult {SecondFactorAnswer::wrongCode};
    const auto done = std::make_shared<OneShot<>>();
    state->inFlight = done;
    SecondFactorResult result {SecondFactorAnswer::failed};
    std::exception_ptr failure;
    try {
        // Named, not a temporary of the await: the compiler mishandles those.
        QCoro::Task<SecondFactorResult> check = state->submit(std::move(id), std::move(code));
        result = co_await std::move(check);
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (failure) {
        result = SecondFactorResult {SecondFactorAnswer::failed};
        state->failure = failure;
    }
    // A wrong code leaves the prompt open for another try; any other answer is final.
    if (result.answer != SecondFactorAnswer::wrongCode)
        state->settled = result.answer;
    state->inFlight.reset();
    // Comes last because it lets the waiting runner go on, which then reads settled. The local
    // done keeps the object alive after inFlight was reset.
    done->set();
    co_return result;
}

} // namespace

SecondFactorException::SecondFactorException(SecondFactorFailure failure)
    : Failure(reasonOf(failure), classifiedMessage(reasonOf(failure)),
        QStringLiteral("SecondFactorException(%1)").arg(valueNameText(failure)))
    , m_failure(failure)
{
}

// The base class is initialised before the members, so detail is read for the text before it is
// moved into m_code.
SecondFactorEnrollmentException::SecondFactorEnrollmentException(
    SecondFactorEnrollmentFailure failure, QString detail)
    : Failure(reasonOf(failure), classifiedMessage(reasonOf(failure)),
        QStringLiteral("SecondFactorEnrollmentException(%1)").arg(detail))
    , m_failure(failure)
    , m_code(std::move(detail))
{
}

SecondFactorEnrollmentException SecondFactorEnrollmentException::expired()
{
    return {SecondFactorEnrollmentFailure::sessionExpired, QStringLiteral("enrollment-expired")};
}

QCoro::Task<void> runSecondFactorPrompt(
    SecondFactorPrompt prompt, QList<SecondFactorHint> hints, SecondFactorSubmit submit)
{
    const auto state = std::make_shared<PromptState>();
    state->submit = std::move(submit);
    if (prompt) {
        SecondFactorSubmit answering = [state](QString id, QString code) {
            return answerSubmit(state, std::move(id), std::move(code));
        };
        QCoro::Task<void> dialog = prompt(std::move(hints), std::move(answering));
        co_await std::move(dialog);
    }
    state->closed = true;
    // The dialog ended during a check, so its result is awaited: a sign-in that succeeded must not
    // be reported as cancelled. Any other outcome, even an exception from submit, becomes
    // cancelled here. The local copy is needed because answerSubmit resets inFlight.
    if (const std::shared_ptr<OneShot<>> pending = state->inFlight) {
        co_await pending->wait();
        if (state->settled != SecondFactorAnswer::signedIn)
            throw SecondFactorException(SecondFactorFailure::cancelled);
        co_return;
    }
    if (!state->settled)
        throw SecondFactorException(SecondFactorFailure::cancelled);
    switch (*state->settled) {
    case SecondFactorAnswer::signedIn:
        co_return;
    case SecondFactorAnswer::expired:
        throw SecondFactorException(SecondFactorFailure::expired);
    case SecondFactorAnswer::tooManyAttempts:
        throw SecondFactorException(SecondFactorFailure::tooManyAttempts);
    case SecondFactorAnswer::failed:
        if (state->failure)
            std::rethrow_exception(state->failure);
        break;
    // answerSubmit does not store wrongCode in settled; the case completes the switch.
    case SecondFactorAnswer::wrongCode:
        break;
    }
    throw SecondFactorException(SecondFactorFailure::cancelled);
}

} // namespace tl
