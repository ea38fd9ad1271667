// Encoding names as people write them: any case, the aliases of the table,
// module files named in another case or by another alias, and the names
// that are refused before any of that.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.hpp"

namespace {

using namespace qor_test;

int add_name(const char *name, void *context) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(name);
    return 0;
}

std::vector<std::string> other_names(const char *name) {
    std::vector<std::string> names;
    EXPECT_EQ(qor_iconv_aliases(name, add_name, &names), 0) << name;
    return names;
}

// What the module this project builds writes for "A": the mark and one unit.
std::string convert_a(const char *tocode, const char *fromcode) {
    char in[] = "A";
    size_t inlen = 1;
    char out[16];
    size_t outlen = sizeof out;
    errno = 0;
    if (qor_iconvstr(tocode, fromcode, in, &inlen, out, &outlen, 0) == size_t(-1)) {
        return "errno " + std::to_string(errno) + ": " + qor_iconv_last_error();
    }
    return std::string(out, sizeof out - outlen);
}

TEST(EncodingNames, EverySpellingOfThePairOpensTheModule) {
    module_path env(std::nullopt);
    const char *from_names[] = {"Shift_JIS-2004", "SHIFT_JIS-2004", "shift_jis-2004", "SJIS-2004",
                                "sjis-2004",      "Shift_JIS_2004", "sjis_2004"};
    const char *to_names[] = {"UTF-16", "utf-16", "UTF16", "utf16", "Utf_16"};
    for (const char *from : from_names) {
        for (const char *to : to_names) {
            EXPECT_EQ(convert_a(to, from), std::string("\xFF\xFE\x41\x00", 4))
                << from << " -> " << to;
        }
    }
}

// Names the table leaves out on purpose: other encodings, or another form of
// this one.
TEST(EncodingNames, NamesOfOtherEncodingsAreNoAliases) {
    module_path env(std::nullopt);
    for (const char *from : {"SHIFT_JISX0213", "Shift_JIS", "SJIS", "SJIS2004", "CP932"}) {
        EXPECT_EQ(qor_iconv_open("UTF-16", from), failed_open) << from;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_NE(std::string(qor_iconv_last_error()).find("no conversion"), std::string::npos);
        EXPECT_STREQ(qor_iconv_canonical_name(from), from);
    }
    for (const char *to : {"UTF-16LE", "UTF-16BE", "UCS-2", "UTF-32"}) {
        EXPECT_EQ(qor_iconv_open(to, "Shift_JIS-2004"), failed_open) << to;
        EXPECT_EQ(errno, EINVAL);
    }
}

// An alias with something a name may not hold is refused as a name: it is
// never looked up, neither in the table nor in the folder (where a file of
// that spelling would be found).
TEST(EncodingNames, InvalidNamesAreRefusedBeforeAnyLookup) {
    scratch_dir dir;
    dir.link(real_module, "Shift_JIS-2004_TO_UTF-16.so");
    module_path env(dir.path().string());
    for (const char *name : {"sjis-2004 ", " UTF8", "utf-16\n", "../SJIS-2004", "UTF-16/",
                             "sjis\xE2\x80\x90"
                             "2004",
                             ""}) {
        SCOPED_TRACE(testing::PrintToString(name));
        for (const auto &[to, from] : {std::pair{"UTF-16", name}, std::pair{name, "SJIS-2004"}}) {
            errno = 0;
            EXPECT_EQ(qor_iconv_open(to, from), failed_open);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_NE(std::string(qor_iconv_last_error()).find("invalid encoding name"),
                      std::string::npos)
                << qor_iconv_last_error();
        }
        errno = 0;
        EXPECT_EQ(qor_iconv_canonical_name(name), nullptr);
        EXPECT_EQ(errno, EINVAL);
        std::vector<std::string> names;
        EXPECT_EQ(qor_iconv_aliases(name, add_name, &names), -1);
        EXPECT_TRUE(names.empty());
    }
    EXPECT_EQ(qor_iconv_canonical_name(nullptr), nullptr);
    EXPECT_EQ(qor_iconv_aliases("UTF8", nullptr, nullptr), -1);
}

TEST(EncodingNames, CanonicalNamesAndAliases) {
    struct row {
        const char *name;
        const char *canonical;
        std::vector<std::string> others;
    };
    const row rows[] = {
        {"sjis-2004", "Shift_JIS-2004", {"Shift_JIS-2004", "Shift_JIS_2004", "SJIS_2004"}},
        {"SHIFT_JIS-2004", "Shift_JIS-2004", {"SJIS-2004", "Shift_JIS_2004", "SJIS_2004"}},
        {"utf8", "UTF-8", {"UTF-8", "UTF_8"}},
        {"UTF-8", "UTF-8", {"UTF8", "UTF_8"}},
        {"utf_16", "UTF-16", {"UTF-16", "UTF16"}},
        {"Other-Code", "Other-Code", {}},
    };
    for (const row &r : rows) {
        EXPECT_STREQ(qor_iconv_canonical_name(r.name), r.canonical) << r.name;
        EXPECT_EQ(other_names(r.name), r.others) << r.name;
    }
    const char *unknown = "Other-Code";
    EXPECT_EQ(qor_iconv_canonical_name(unknown), unknown);

    int calls = 0;
    auto stop = [](const char *, void *context) {
        ++*static_cast<int *>(context);
        return 7;
    };
    EXPECT_EQ(qor_iconv_aliases("UTF8", stop, &calls), 7);
    EXPECT_EQ(calls, 1);
}

// The README's table of names is the loader's: each row's names are one
// encoding's, the first its canonical name, and none is left out.
TEST(EncodingNames, TheReadmeTableIsTheLoadersTable) {
    std::ifstream file(QOR_TEST_README);
    ASSERT_TRUE(file) << QOR_TEST_README;
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::size_t start = readme.find("| canonical name | aliases |");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(readme.substr(start));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);  // the rule under the head
    int rows = 0;
    const std::regex row_pattern(R"(^\| `([^`]+)` \| (.*) \|$)");
    const std::regex alias_pattern("`([^`]+)`");
    while (std::getline(lines, line) && line.starts_with("|")) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(line, row, row_pattern)) << line;
        const std::string canonical = row[1];
        std::vector<std::string> aliases;
        const std::string cell = row[2];
        for (std::sregex_iterator it(cell.begin(), cell.end(), alias_pattern), end; it != end;
             ++it) {
            aliases.push_back((*it)[1]);
        }
        EXPECT_STREQ(qor_iconv_canonical_name(canonical.c_str()), canonical.c_str());
        EXPECT_EQ(other_names(canonical.c_str()), aliases) << line;
        ++rows;
    }
    EXPECT_GT(rows, 0);
}

bool is_loaded(const fs::path &file) {
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// Each file is a copy of the recording stub of its own (a file of its own
// to the dynamic loader), so the test sees which one an open loaded.
TEST(EncodingNames, ModuleFilesInAnotherCaseOrByAnotherAlias) {
    struct row {
        std::vector<std::string> files;
        const char *from;
        const char *to;
        const char *opens;  // nullptr: fails with EINVAL
        const char *message = "";
    };
    const row rows[] = {
        // the canonical names' file first, then the names as given
        {{"Shift_JIS-2004_TO_UTF-16.so", "SJIS-2004_TO_UTF-16.so"},
         "SJIS-2004",
         "UTF16",
         "Shift_JIS-2004_TO_UTF-16.so"},
        {{"SJIS-2004_TO_UTF-16.so", "sjis_2004_TO_UTF-16.so"},
         "SJIS-2004",
         "UTF-16",
         "SJIS-2004_TO_UTF-16.so"},
        // then the one file whose names stand for the same encodings
        {{"sjis-2004_TO_utf16.so", "SJIS-2004_TO_UTF-8.so"},
         "Shift_JIS-2004",
         "UTF-16",
         "sjis-2004_TO_utf16.so"},
        {{"EUC-JP_TO_Stub.so"}, "euc-jp", "STUB", "EUC-JP_TO_Stub.so"},
        {{"EUC-JP_TO_Stub.so"}, "EUC-JP", "Stub", "EUC-JP_TO_Stub.so"},
        {{"Stub_TO_UTF-8.so"}, "stub", "utf_8", "Stub_TO_UTF-8.so"},
        // two files apart only in case: the one named as asked, or neither
        {{"Foo_TO_Stub.so", "FOO_TO_Stub.so"}, "FOO", "Stub", "FOO_TO_Stub.so"},
        {{"Foo_TO_Stub.so", "FOO_TO_Stub.so"}, "Foo", "Stub", "Foo_TO_Stub.so"},
        {{"Foo_TO_Stub.so", "FOO_TO_Stub.so"},
         "foo",
         "stub",
         nullptr,
         "fit more than one module in <dir>: FOO_TO_Stub.so, Foo_TO_Stub.so;"},
        {{"Foo_TO_Stub.so"}, "Foo", "Bar", nullptr, "no module Foo_TO_Bar.so in <dir>"},
        {{"Foo_TO_Stub.so"}, "Stub", "Foo", nullptr, "no module Stub_TO_Foo.so in <dir>"},
        {{"SJIS-2004_TO_UTF-16.so"}, "SJIS", "UTF-16", nullptr, "no module SJIS_TO_UTF-16.so"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        scratch_dir dir;
        for (const std::string &file : r.files) {
            fs::copy_file(stub_dir / "Record_TO_Stub.so", dir.path() / file);
        }
        module_path env(dir.path().string());
        errno = 0;
        const qor_iconv_t cd = qor_iconv_open(r.to, r.from);
        if (r.opens == nullptr) {
            EXPECT_EQ(cd, failed_open);
            EXPECT_EQ(errno, EINVAL);
            std::string expected = r.message;
            if (const std::size_t at = expected.find("<dir>"); at != std::string::npos) {
                expected.replace(at, 5, dir.path().string());
            }
            EXPECT_NE(std::string(qor_iconv_last_error()).find(expected), std::string::npos)
                << qor_iconv_last_error();
        } else {
            ASSERT_NE(cd, failed_open) << qor_iconv_last_error();
            for (const std::string &file : r.files) {
                EXPECT_EQ(is_loaded(dir.path() / file), file == r.opens) << file;
            }
            qor_iconv_close(cd);
        }
        for (const std::string &file : r.files) {
            EXPECT_FALSE(is_loaded(dir.path() / file)) << file;
        }
    }
}

}  // namespace
