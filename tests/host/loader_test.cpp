// Finding and loading modules: names, the module folder, broken modules, the
// list of pairs, and the calls a module gets.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "host_test_support.hpp"

namespace {

using namespace qor_test;

// Opens and, if that worked, closes again; returns the errno of a failure
// or 0.
int open_error(const char *tocode, const char *fromcode) {
    errno = 0;
    qor_iconv_t cd = qor_iconv_open(tocode, fromcode);
    if (cd == failed_open) {
        return errno;
    }
    qor_iconv_close(cd);
    return 0;
}

// For each refused name a link to the real module is placed where a path
// formed from that name would lead, so an open that used the name would
// succeed.
TEST(LoaderNames, InvalidNamesFailBeforeAnyPathIsFormed) {
    scratch_dir dir;
    const fs::path modules = dir.path() / "modules";
    fs::create_directories(modules / "sub");
    module_path env(modules.string());
    const std::string n64(64, 'n');
    const std::string n65(65, 'n');
    const std::vector<std::string> bad = {"",    "../x", "sub/../x", "a/b", "a b",
                                          "x\n", n65,    "\xC3\xA4", "a%b", "a*"};
    for (const std::string &name : bad) {
        for (const fs::path &file :
             {modules / (name + "_TO_UTF-16.so"), modules / ("UTF-16_TO_" + name + ".so")}) {
            std::error_code ignored;
            fs::create_directories(file.parent_path(), ignored);
            fs::create_symlink(real_module, file, ignored);
        }
    }
    ASSERT_TRUE(fs::exists(modules / "../x_TO_UTF-16.so"));
    ASSERT_TRUE(fs::exists(modules / "a/b_TO_UTF-16.so"));

    for (const std::string &name : bad) {
        SCOPED_TRACE("name \"" + name + "\"");
        EXPECT_EQ(open_error("UTF-16", name.c_str()), EINVAL);
        EXPECT_EQ(open_error(name.c_str(), "UTF-16"), EINVAL);
        EXPECT_NE(std::string(qor_iconv_last_error()), "");
    }
    EXPECT_EQ(open_error("UTF-16", nullptr), EINVAL);
    EXPECT_EQ(open_error(nullptr, "Shift_JIS-2004"), EINVAL);

    // The longest accepted name: with a module under it, it opens.
    fs::create_symlink(real_module, modules / (n64 + "_TO_UTF-16.so"));
    fs::create_symlink(real_module, modules / ("UTF-16_TO_" + n64 + ".so"));
    EXPECT_EQ(open_error("UTF-16", n64.c_str()), 0);
    EXPECT_EQ(open_error(n64.c_str(), "UTF-16"), 0);
}

TEST(LoaderNames, PairsWithoutAModuleFailWithEinval) {
    EXPECT_EQ(open_error("UTF-32", "Shift_JIS-2004"), EINVAL);
    EXPECT_EQ(open_error("Shift_JIS-2004", "UTF-32"), EINVAL);
    const std::string n64(64, 'z');
    EXPECT_EQ(open_error("UTF-16", n64.c_str()), EINVAL);
    EXPECT_NE(std::string(qor_iconv_last_error()).find(n64 + "_TO_UTF-16.so"), std::string::npos);
}

TEST(LoaderDirectory, DefaultsToTheFolderBesideTheLibrary) {
    module_path env(std::nullopt);
    const char *dir = qor_iconv_module_dir();
    ASSERT_NE(dir, nullptr);
    EXPECT_TRUE(fs::equivalent(dir, real_module.parent_path())) << dir;
    EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), 0);

    module_path empty("");  // set but empty counts as unset
    EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), 0);
}

TEST(LoaderDirectory, QorIconvPathReplacesTheDefault) {
    scratch_dir dir;
    {
        module_path env(dir.path().string());
        EXPECT_EQ(std::string(qor_iconv_module_dir()), dir.path().string());
        EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), EINVAL);  // empty folder
    }
    dir.link(real_module, "Shift_JIS-2004_TO_UTF-16.so");
    dir.link(real_module, "Copy_TO_UTF-16.so");
    module_path env(dir.path().string());
    EXPECT_EQ(open_error("UTF-16", "Copy"), 0);
    EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), 0);

    module_path missing((dir.path() / "no-such-folder").string());
    EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), EINVAL);
}

// A relative folder would be looked up from whatever the working directory
// is; here it holds the module, so using it would succeed.
TEST(LoaderDirectory, ARelativeQorIconvPathIsRefused) {
    scratch_dir dir;
    dir.link(real_module, "modules/Shift_JIS-2004_TO_UTF-16.so");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const char *relative : {"modules", "./modules", "modules/", "../"}) {
        SCOPED_TRACE(relative);
        module_path env(relative);
        EXPECT_EQ(open_error("UTF-16", "Shift_JIS-2004"), EINVAL);
        const std::string message = qor_iconv_last_error();
        EXPECT_NE(message.find("QOR_ICONV_PATH must be an absolute path"), std::string::npos)
            << message;
        errno = 0;
        EXPECT_EQ(qor_iconv_module_dir(), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(qor_iconv_list([](const char *, const char *, void *) { return 0; }, nullptr),
                  -1);
    }
    fs::current_path(cwd);
}

bool is_loaded(const fs::path &file) {
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST(LoaderModules, UnusableModuleFilesFailCleanly) {
    scratch_dir dir;
    dir.link(stub_dir / "NoIconv_TO_Stub.so", "NoIconv_TO_Stub.so");
    dir.write("Text_TO_Stub.so", "not a shared object\n");
    module_path env(dir.path().string());

    EXPECT_EQ(open_error("Stub", "NoIconv"), ELIBBAD);
    const std::string missing = qor_iconv_last_error();
    EXPECT_NE(missing.find("_icv_iconv"), std::string::npos) << missing;
    EXPECT_FALSE(is_loaded(stub_dir / "NoIconv_TO_Stub.so"));

    EXPECT_EQ(open_error("Stub", "Text"), ELIBBAD);
    const std::string text = qor_iconv_last_error();
    EXPECT_NE(text.find("Text_TO_Stub.so"), std::string::npos) << text;

    size_t inlen = 1;
    size_t outlen = 8;
    char out[8];
    errno = 0;
    EXPECT_EQ(qor_iconvstr("Stub", "NoIconv", "a", &inlen, out, &outlen, 0), size_t(-1));
    EXPECT_EQ(errno, ELIBBAD);
}

TEST(LoaderModules, FailedModuleOpenReportsItsErrno) {
    module_path env(stub_dir.string());
    EXPECT_EQ(open_error("Stub", "Nomem"), ENOMEM);
    errno = 0;
    EXPECT_EQ(qor_iconv_open_flags("Stub", "Nomem", 0), failed_open);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_FALSE(is_loaded(stub_dir / "Nomem_TO_Stub.so"));
}

// A module that fails without setting errno is blamed, not the memory.
TEST(LoaderModules, FailedModuleOpenWithoutErrnoSaysSo) {
    module_path env(stub_dir.string());
    for (const bool with_flags : {false, true}) {
        errno = 0;
        const qor_iconv_t cd = with_flags ? qor_iconv_open_flags("Stub", "Silent", 0)
                                          : qor_iconv_open("Stub", "Silent");
        EXPECT_EQ(cd, failed_open);
        EXPECT_EQ(errno, ELIBBAD);
        EXPECT_EQ(std::string(qor_iconv_last_error()),
                  "the module cannot open a conversion and gives no reason");
    }
    EXPECT_FALSE(is_loaded(stub_dir / "Silent_TO_Stub.so"));
}

// The stub records its calls; the test reads the record through a handle of
// its own on the same file, which the loader shares.
class RecordingModule : public testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen((stub_dir / "Record_TO_Stub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        calls_ = static_cast<char *>(dlsym(handle_, "stub_calls"));
        ASSERT_NE(calls_, nullptr);
        calls_[0] = '\0';
    }
    void TearDown() override { dlclose(handle_); }

    std::string calls() const { return calls_; }

    module_path env_{stub_dir.string()};
    void *handle_ = nullptr;
    char *calls_ = nullptr;
};

TEST_F(RecordingModule, DrivesTheModuleAsItExpects) {
    qor_iconv_t cd = qor_iconv_open_flags("Stub", "Record", 0x302);
    ASSERT_NE(cd, failed_open);
    char text[] = "abc";
    char *in = text;
    size_t inleft = 3;
    char out[8];
    char *outp = out;
    size_t outleft = sizeof out;
    EXPECT_EQ(qor_iconv(cd, &in, &inleft, &outp, &outleft), 7u);
    EXPECT_EQ(in, text + 3);
    EXPECT_EQ(inleft, 0u);

    EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, nullptr, nullptr), 7u);
    EXPECT_EQ(qor_iconv(cd, nullptr, nullptr, &outp, &outleft), 7u);
    char *null_input = nullptr;
    EXPECT_EQ(qor_iconv(cd, &null_input, &inleft, &outp, &outleft), 7u);

    int arg = 5;
    EXPECT_EQ(qor_iconvctl(cd, 4, &arg), 42);
    EXPECT_EQ(qor_iconv_close(cd), 0);
    EXPECT_EQ(calls(),
              "open_attr(0x302,null);iconv(3);reset(null,null);reset(null,out);reset(*null);"
              "ctl(4,5);close;");

    calls_[0] = '\0';
    cd = qor_iconv_open("Stub", "Record");
    ASSERT_NE(cd, failed_open);
    qor_iconv_close(cd);
    EXPECT_EQ(calls(), "open;close;");

    calls_[0] = '\0';
    size_t inlen = 3;
    size_t outlen = 8;
    EXPECT_EQ(qor_iconvstr("Stub", "Record", "abc", &inlen, out, &outlen, 0x1), 3u);
    EXPECT_EQ(calls(), "iconvstr(3,8,0x1);");
}

int collect(const char *from, const char *to, void *context) {
    static_cast<std::vector<std::pair<std::string, std::string>> *>(context)->emplace_back(from,
                                                                                           to);
    return 0;
}

TEST(LoaderList, ListsTheModuleFilesInNameOrder) {
    scratch_dir dir;
    dir.link(real_module, "Shift_JIS-2004_TO_UTF-16.so");
    dir.write("B_TO_A.so", "");
    for (const char *junk :
         {"README", "bad name_TO_x.so", "A_TO_.so", "_TO_B.so", "x.so", "A_TO_B.so.1", "A_TO_B"}) {
        dir.write(junk, "");
    }
    module_path env(dir.path().string());
    std::vector<std::pair<std::string, std::string>> pairs;
    EXPECT_EQ(qor_iconv_list(collect, &pairs), 0);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B", "A"}, {"Shift_JIS-2004", "UTF-16"}};
    EXPECT_EQ(pairs, expected);

    auto stop = [](const char *, const char *, void *context) {
        ++*static_cast<int *>(context);
        return 9;
    };
    int seen = 0;
    EXPECT_EQ(qor_iconv_list(stop, &seen), 9);
    EXPECT_EQ(seen, 1);

    module_path missing((dir.path() / "none").string());
    errno = 0;
    EXPECT_EQ(qor_iconv_list(collect, &pairs), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(std::string(qor_iconv_last_error()), "");
}

}  // namespace
