#pragma once
#include <QString>

#include <exception>
#include <utility>

namespace pv {

// The program's standard box for an exception that no handler caught: the
// exception's message, or an empty message when it is not a standard
// exception. Shown through the dialogs layer.
void ShowExceptionBox(std::exception_ptr error);

// Runs one delivery of an event (or any step of the program entry); an
// exception that escapes it is shown in the box and false is returned, so
// the program goes on with its next event.
template <class F>
bool DeliverShowingExceptions(F &&deliver) noexcept
{
    try {
        return std::forward<F>(deliver)();
    } catch (...) {
        ShowExceptionBox(std::current_exception());
    }
    return false;
}

} // namespace pv
