/*
 * Replays the inputs kept beside the fuzz targets through the same entry
 * functions, in the ordinary build (AddressSanitizer and UBSan when the
 * build has them): every input a fuzzer once found a fault with
 * (tests/fuzz/regressions/<target>/) and the small hand-made seeds
 * (tests/fuzz/corpus/<target>/). A fault that comes back aborts here as it
 * did under the fuzzer; each input's name is printed before it runs.
 */
#include "fuzz_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>

namespace {

struct Target {
    const char *name;
    int (*entry)(const uint8_t *, size_t);
};

void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

const Target TARGETS[] = {
    {"runlist", fuzz_runlist}, {"fixup", fuzz_fixup}, {"lznt1", fuzz_lznt1}, {"mount", fuzz_mount},
    {"dir", fuzz_dir},         {"check", fuzz_check}, {"bde", fuzz_bde},     {"helper", fuzz_helper},
};

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool slurp(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

class FuzzRegressions : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, KeptInputsRunClean)
{
    const Target &t = GetParam();
    std::string base = std::string(CORVANE_SOURCE_DIR) + "/tests/fuzz/";
    std::vector<std::string> inputs = files_in(base + "regressions/" + t.name);
    std::vector<std::string> seeds = files_in(base + "corpus/" + t.name);
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    /* The image targets read the same packed volumes: the mount seeds serve all. */
    if (std::string(t.name) == "dir" || std::string(t.name) == "check") {
        seeds = files_in(base + "corpus/mount");
        inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    }
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs for " << t.name;
    for (const std::string &path : inputs) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(slurp(path, &data)) << path;
        fprintf(stderr, "replaying %s\n", path.c_str());
        EXPECT_EQ(0, t.entry(data.data(), data.size())) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(TARGETS),
                         [](const testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

} // namespace
