/*
 * Reads and writes a file's URL and remark through a TFileMgr opened on the folder, so tests go
 * through the same remark file the program keeps.
 */
#include "tests/support/remarks.h"

#include "net/remark_file.h"

bool SetRemark(const std::string& folder, const std::string& name, const std::string& url,
               const std::string& remark)
{
    TFileMgr manager;
    manager.SetFolder(folder);
    TFileItem* entry = manager.Find(name);
    if (entry == nullptr)
        return false;
    entry->URL = url;
    entry->Remark = remark;
    manager.Modified = true;
    return manager.Save();
}

std::string RemarkOf(const std::string& folder, const std::string& name)
{
    TFileMgr manager;
    manager.SetFolder(folder);
    const TFileItem* entry = manager.Find(name);
    if (entry == nullptr || (entry->URL.empty() && entry->Remark.empty()))
        return "";
    return entry->URL + "|" + entry->Remark;
}
