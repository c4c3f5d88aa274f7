/*
 * Checks that temporary files have no directory entry while open, can be read back through the
 * same stream, and leave no "tmpfiles" folder in the save directory once cleared.
 */
#include "compat/legacy/tmpfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace tf = qv::compat::legacy::tmpfile;

TEST(Tmpfile, FilesAreAnonymousAndLeaveNothingBehind) {
    {
        tf::File a = tf::create();
        tf::File b = tf::create();
        ASSERT_TRUE(a && b);
        for (std::FILE* f : {a.get(), b.get()}) {
            struct stat st {};
            ASSERT_EQ(fstat(fileno(f), &st), 0);
            EXPECT_EQ(st.st_nlink, 0u);  // no name anywhere on disk
        }
        ASSERT_GE(std::fputs("written", a.get()), 0);
        // C requires a reposition or a flush between writing and reading one stream.
        std::rewind(a.get());
        char buf[16] = {};
        // Seven bytes are there to read, and the zeroed buffer ends the string.
        EXPECT_EQ(std::fread(buf, 1, sizeof buf, a.get()), 7u);
        EXPECT_STREQ(buf, "written");
        tf::clear();
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(qv::test::save_dir()) / "tmpfiles"));
}
