#pragma once

#include <string>
#include <string_view>

class TTaskInfo;

// The connection log of a task as the user exports it ("Log.txt"): per address a heading, per
// connection a section with its protocol lines. Secrets never reach the file: passwords in
// addresses, login and cookie header values and FTP passwords are masked.

// The text of the log, UTF-8 with CR LF line ends:
// "\r\n\r\n■ 地址1：<address>\r\n" then for each connection "\r\n线程1\r\n<70 dashes>\r\n<log>".
[[nodiscard]] std::string ConnectionLogText(const TTaskInfo& task);

// `text` with every secret masked: the password of "scheme://user:password@host" becomes
// "****", so do the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie lines
// and the argument of an FTP PASS command.
[[nodiscard]] std::string MaskLogSecrets(std::string_view text);

// Writes `utf8Text` to `path` in code page 936 (GB18030), replacing the file, readable by the
// user alone (mode 0600). False, with the reason in `why`, when it could not be written.
[[nodiscard]] bool WriteConnectionLog(const std::string& path, const std::string& utf8Text,
                                      std::string* why = nullptr);
