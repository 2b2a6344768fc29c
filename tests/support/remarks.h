#pragma once

#include <string>

// The remark entries of a folder as tests set and read them.

// Gives the file `name` of `folder` the address `url` and the remark `remark`, writing the
// folder's remark file. False when the file is not there or the remark file cannot be written.
[[nodiscard]] bool SetRemark(const std::string& folder, const std::string& name,
                             const std::string& url, const std::string& remark);

// "URL|remark" of `name` as a fresh manager reads the folder, "" when it has none.
[[nodiscard]] std::string RemarkOf(const std::string& folder, const std::string& name);
