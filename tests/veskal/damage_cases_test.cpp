/*
 * The damaged-volume regression cases of tests/damage/ (made by
 * scripts/damage-cases), in the manner of e2fsprogs' f_* cases: each
 * folder holds a damaged image, the veskal commands to run on it and what
 * they must print. After the commands, a case whose repair mends must
 * leave a volume `ntfsfix -n` accepts, whose files ntfscat reads as veskal
 * does; a case marked "unchanged" must leave every byte of the image as it
 * was. Throughout: a command that says "Nothing was changed" wrote no
 * byte, and a file read before a command reads the same after it.
 */
#include "harness.h"

#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

std::string cases_dir()
{
    return std::string(CORVANE_SOURCE_DIR) + "/tests/damage";
}

std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    DIR *d = opendir(cases_dir().c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("f_", 0) == 0)
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

class DamageCase : public testing::TestWithParam<std::string> {};

TEST_P(DamageCase, PrintsWhatItShouldAndLeavesASoundVolume)
{
    if (find_tool("ntfsfix").empty())
        GTEST_SKIP() << "the ntfs-3g tools are missing (ntfsfix judges the repaired volumes)";
    std::string folder = cases_dir() + "/" + GetParam();
    TempDir tmp;
    std::string image = tmp.file("case.img");
    ASSERT_EQ(0, run_command("gzip -dc " + shell_quote(folder + "/image.gz") + " > " + shell_quote(image)));
    std::string before = file_digest(image);

    std::istringstream script(read_file(folder + "/script"));
    std::string line, got;
    bool unchanged = false;
    std::map<std::string, std::string> read_before; /* path -> what cat read */
    std::map<std::string, std::string> read_last;   /* since the last repair */
    while (std::getline(script, line)) {
        if (line == "# unchanged") {
            unchanged = true;
            continue;
        }
        std::vector<std::string> args = {image};
        std::istringstream words(line);
        for (std::string w; words >> w;)
            args.push_back(w);
        std::string digest_before = file_digest(image);
        ToolResult r = run_tool(args);
        if (r.err.find("Nothing was changed") != std::string::npos) {
            EXPECT_EQ(digest_before, file_digest(image)) << "veskal " << line << " said nothing was changed";
        }
        if (args[1] == "repair")
            read_last.clear();
        if (args[1] == "cat" && args.size() == 3) {
            auto seen = read_before.find(args[2]);
            if (seen != read_before.end()) {
                EXPECT_TRUE(r.code == 0 && r.out == seen->second) << args[2] << " read before and not the same after";
            }
            if (r.code == 0) {
                read_before[args[2]] = r.out;
                read_last[args[2]] = r.out;
            }
        }
        got += "$ veskal IMAGE " + line + "\n";
        got += args[1] == "cat" && r.code == 0 ? "(" + std::to_string(r.out.size()) + " bytes)\n" : r.out;
        got += replace_all(r.err, image, "IMAGE");
        got += "[exit " + std::to_string(r.code) + "]\n";
    }
    EXPECT_EQ(read_file(folder + "/expect"), got);
    if (unchanged) {
        EXPECT_EQ(before, file_digest(image)) << "a command wrote to a volume it refused";
    } else {
        std::string out;
        EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(image) + " 2>&1", &out)) << out;
        for (const auto &[path, data] : read_last) {
            std::string theirs;
            EXPECT_TRUE(oracle_cat(image, path, &theirs)) << "ntfscat cannot read " << path;
            EXPECT_TRUE(theirs == data) << "ntfscat reads " << path << " otherwise";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamageCase, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DamageCase);

} // namespace
