#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

// The one handler for unexpected errors, from any thread.
//
// ReportError appends a record to "Error.log" in the program folder (code page 936 text; each record is a
// CR LF followed by "yyyy-mm-dd hh:nn:ss", the error's class name, two blanks and the message)
// and then asks the user whether to end the program. While one report is being handled (its
// question open), every other report, from any thread, is dropped without a log line.

// Caption of the question box.
inline constexpr const char* kErrorPromptCaption = "错误提示";

// Shows `text` (lines separated by "\r", as in all message texts of the program) in a modal
// Yes/No box with a stop icon, on whatever thread is needed, and returns true when the user
// answered Yes (end the program). Called on the thread that reported the error.
using TErrorPromptHook = std::function<bool(const std::string& text)>;
// Installs the question box (the GUI does at start-up); an empty function removes it. Without a
// hook the text goes to stderr and the answer is No.
void SetErrorPromptHook(TErrorPromptHook hook);
// Installs what ending the program means (an orderly stop of the main loop); called after a Yes.
// Without one a Yes does nothing.
void SetErrorQuitHook(std::function<void()> hook);

// The report for a caught exception; the class name is the exception's dynamic type.
void ReportError(const std::exception& error);
// The report for an error without an exception object (catch (...), an impossible state).
void ReportError(std::string_view className, std::string_view message);

// The question text for `message`.
[[nodiscard]] std::string ErrorPromptText(std::string_view message);
