// A folder's remark file (code page 936 lines of tab-separated columns) read as the folder view
// reads it: in memory line by line, and as TFileMgr loads it from a folder of this process's
// scratch folder that holds a few files. Also the code page conversions every stored text goes
// through.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/remark_file.h"
#include "platform/codepage.h"
#include "platform/profile_file.h"

namespace
{

std::string g_folder;

bool SameItem(const TFileItem& a, const TFileItem& b)
{
    return a.FileName == b.FileName && a.Date == b.Date && a.URL == b.URL && a.Remark == b.Remark;
}

void CheckCodePage(std::string_view bytes)
{
    const std::string utf8 = CodePageToUtf8(bytes);
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(utf8));
    const std::string stored = Utf8ToCodePage(utf8);
    QM_FUZZ_CHECK(CodePageToUtf8(stored) == utf8);
    // Text that already is UTF-8 survives a trip through the code page unchanged.
    if (fuzz::IsValidUtf8(bytes))
        QM_FUZZ_CHECK(CodePageToUtf8(Utf8ToCodePage(bytes)) == bytes);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t n = CodePageCharLength(bytes, pos);
        QM_FUZZ_CHECK(n == 1 || n == 2 || n == 4);
        QM_FUZZ_CHECK(pos + n <= bytes.size());
        pos += n;
    }
    const std::size_t limit = bytes.size() / 2;
    QM_FUZZ_CHECK(CodePageCutPoint(bytes, limit) <= limit);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = fuzz::ScratchDir() + "remarks/";
    std::filesystem::create_directories(g_folder);
    // Files the remark lines may name; the loader keeps lines for listed files only.
    const std::uint8_t body[] = "x";
    for (const char* name : {"a.zip", "B.TXT", "\xE4\xB8\xAD\xE6\x96\x87.rar", "index.htm"})
        fuzz::WriteWholeFile(g_folder + name, body, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content = fuzz::AsText(data, size);
    CheckCodePage(content);

    for (const std::string& raw : SplitTextLines(content)) {
        const TFileItem first = TFileMgr::ParseRemarkLine(CodePageToUtf8(raw));
        const TFileItem second = TFileMgr::ParseRemarkLine(TFileMgr::FormatRemarkLine(first));
        const TFileItem third = TFileMgr::ParseRemarkLine(TFileMgr::FormatRemarkLine(second));
        QM_FUZZ_CHECK(SameItem(second, third));
    }

    fuzz::WriteWholeFile(g_folder + std::string(kRemarkFileName), data, size);
    TFileMgr files;
    files.AutoSave = false;
    files.SetFolder(g_folder);
    QM_FUZZ_CHECK(files.Count() == 4);
    for (int i = 0; i < files.Count(); ++i) {
        const TFileItem* item = files.Get(i);
        QM_FUZZ_CHECK(item != nullptr && fuzz::IsValidUtf8(item->Remark) &&
                      fuzz::IsValidUtf8(item->URL));
    }
    files.Modified = false; // never write the remark file back
    return 0;
}
