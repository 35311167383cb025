/*
 * The write gate on the in-memory container and in a real folder, read
 * back by plistlib; the forced-mount request.
 */
#include "force_request.h"
#include "notify_channel.h"
#include "write_gate.h"
#include "python_oracle.h"

#include "image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

// Runs the gate's two writers and its loader on two kinds of container: one in memory, whose file
// map, write counter and error fields a test sets directly, and one on a real folder, where modes,
// inode and bytes are checked too. Tests store through setProtectedVolumes or setBitLockerWrite,
// then look through loadWriteGate or at the raw bytes, so a mistake shared by writer and loader
// still shows. Forced-mount requests use the same containers, as files that takeForceRequest
// consumes. PrintTo stays outside the unnamed namespace because GoogleTest finds it by
// argument-dependent lookup when whole gates are compared.
void PrintTo(const WriteGate &g, std::ostream *os)
{
    *os << "{locked " << ::testing::PrintToString(g.lockedVolumes) << ", BitLocker writes "
        << (g.bitLockerWrite ? (*g.bitLockerWrite ? "allowed" : "refused") : "unset") << ", awake "
        << (g.awakeVolumes ? ::testing::PrintToString(*g.awakeVolumes) : std::string("absent")) << "}";
}

namespace {

// No terminator is added, so "" becomes a file of zero bytes and not one holding a NUL.
std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Decodes the file without going through loadWriteGate, so a test can tell a missing key from an
// empty list. The gate file must exist, since at() throws otherwise. The check is EXPECT because a
// GoogleTest ASSERT can only stand in a function returning void.
plist_value stored(memory_app_group_container &c)
{
    plist_value v;
    const auto &b = c.files.at(kGateFileName);
    EXPECT_TRUE(plist_decode(b.data(), b.size(), &v));
    return v;
}

TEST(WriteGate, EmptyListsAreWrittenAsThePartsSay)
{
    memory_app_group_container c;
    // Both lists are empty but are stored differently: lockedVolumes stays as an empty array,
    // while awakeVolumes is left out altogether.
    ASSERT_TRUE(setProtectedVolumes(c, {}, {}));
    plist_value v = stored(c);
    // ASSERT, not EXPECT: the lines below dereference the result, and a missing key gives a null
    // pointer.
    ASSERT_NE(v.find("lockedVolumes"), nullptr);
    EXPECT_EQ(v.find("lockedVolumes")->kind, plist_value::ARRAY);
    EXPECT_TRUE(v.find("lockedVolumes")->array.empty());
    EXPECT_EQ(v.find("awakeVolumes"), nullptr);
    EXPECT_EQ(v.find("bitLockerWrite"), nullptr);
    /* the bytes are a binary list */
    EXPECT_EQ(std::string(c.files.at(kGateFileName).begin(), c.files.at(kGateFileName).begin() + 8), "bplist00");

    ASSERT_TRUE(setProtectedVolumes(c, {"AAAA-1"}, {"BBBB-2", "CCCC-3"}));
    WriteGate g = loadWriteGate(c);
    EXPECT_EQ(g.lockedVolumes, std::vector<std::string>{"AAAA-1"});
    ASSERT_TRUE(g.awakeVolumes.has_value());
    EXPECT_EQ(*g.awakeVolumes, (std::vector<std::string>{"BBBB-2", "CCCC-3"}));
    // An awake list was stored just before, so this shows that an empty one removes the old key
    // and does not merely leave it alone.
    ASSERT_TRUE(setProtectedVolumes(c, {"AAAA-1"}, {}));
    EXPECT_EQ(stored(c).find("awakeVolumes"), nullptr);
}

TEST(WriteGate, AnUnchangedGateIsNotRewrittenUnlessTheFileIsGone)
{
    memory_app_group_container c;
    EXPECT_TRUE(setProtectedVolumes(c, {"K1"}, {"K2"}));
    // The same gate a second time reports success without a write, so the counter stays at 1.
    EXPECT_TRUE(setProtectedVolumes(c, {"K1"}, {"K2"}));
    EXPECT_EQ(c.writes[kGateFileName], 1);
    // With the file gone the same values must be written again, which takes the counter to 2.
    // Comparing only with remembered values would skip this write and leave no file.
    c.files.erase(kGateFileName);
    EXPECT_TRUE(setProtectedVolumes(c, {"K1"}, {"K2"}));
    EXPECT_EQ(c.writes[kGateFileName], 2);
    // The first call changes the field and is write 3; the repeat changes nothing and adds none.
    EXPECT_TRUE(setBitLockerWrite(c, true));
    EXPECT_TRUE(setBitLockerWrite(c, true));
    EXPECT_EQ(c.writes[kGateFileName], 3);
}

TEST(WriteGate, EachWriterKeepsTheOtherFields)
{
    memory_app_group_container c;
    // No file exists yet, so the writer starts from the empty gate and fills in its own field
    // only.
    ASSERT_TRUE(setBitLockerWrite(c, false));
    WriteGate g = loadWriteGate(c);
    EXPECT_TRUE(g.lockedVolumes.empty());
    // The optional has three states: a stored false must not come back as unset.
    EXPECT_EQ(g.bitLockerWrite, std::optional<bool>(false));
    EXPECT_FALSE(g.awakeVolumes.has_value());
    plist_value v = stored(c);
    // The key has to be there even with nothing locked: the loader takes a dictionary without
    // lockedVolumes as the empty gate, as the case table in the next test shows, and the stored
    // false would not be read back.
    ASSERT_NE(v.find("lockedVolumes"), nullptr);
    ASSERT_NE(v.find("bitLockerWrite"), nullptr);
    EXPECT_EQ(v.find("bitLockerWrite")->kind, plist_value::BOOLEAN);

    // Each writer loads the gate, changes its part and stores the whole. The false set above must
    // survive this call, and both lists must survive the next one.
    ASSERT_TRUE(setProtectedVolumes(c, {"L"}, {"A"}));
    EXPECT_EQ(loadWriteGate(c).bitLockerWrite, std::optional<bool>(false));
    ASSERT_TRUE(setBitLockerWrite(c, true));
    g = loadWriteGate(c);
    EXPECT_EQ(g.lockedVolumes, std::vector<std::string>{"L"});
    EXPECT_EQ(g.awakeVolumes, std::optional<std::vector<std::string>>(std::vector<std::string>{"A"}));
    EXPECT_EQ(g.bitLockerWrite, std::optional<bool>(true));
}

// Decoding is all or nothing: a missing lockedVolumes or a known key of the wrong type makes the
// whole file count as the empty gate, with no error reported to the caller.
TEST(WriteGate, FilesThatDoNotDecodeReadAsTheEmptyGate)
{
    struct Case {
        const char *what;
        std::string xml;
    };
    const Case cases[] = {
        {"no lockedVolumes", "<plist><dict><key>awakeVolumes</key><array/></dict></plist>"},
        {"awakeVolumes not an array", "<plist><dict><key>lockedVolumes</key><array/><key>awakeVolumes</key><string>X</string></dict></plist>"},
        {"awakeVolumes holding a number", "<plist><dict><key>lockedVolumes</key><array/><key>awakeVolumes</key><array><integer>1</integer></array></dict></plist>"},
        {"lockedVolumes holding a dictionary", "<plist><dict><key>lockedVolumes</key><array><dict/></array></dict></plist>"},
        {"bitLockerWrite a number", "<plist><dict><key>lockedVolumes</key><array/><key>bitLockerWrite</key><integer>1</integer></dict></plist>"},
        {"an array at the top", "<plist><array/></plist>"},
        {"not a property list", "lockedVolumes = ()"},
        {"an empty file", ""},
    };
    // Nothing locked and both optionals unset. Comparing whole gates also catches an awakeVolumes
    // that is present but empty, which is not the same as absent.
    const WriteGate empty;
    for (const auto &c : cases) {
        // A new container for each case, so no result can come from the file of the case before.
        memory_app_group_container box;
        box.files[kGateFileName] = bytes_of(c.xml);
        EXPECT_EQ(loadWriteGate(box), empty) << c.what;
    }
    /* keys the reader does not know are ignored */
    memory_app_group_container box;
    // The unknown key holds a date, a type the gate itself does not use, and comes first, so the
    // loader has to get past it to reach the keys it knows.
    box.files[kGateFileName] = bytes_of(
        "<plist><dict><key>future</key><date>2030-01-01T00:00:00Z</date><key>lockedVolumes</key>"
        "<array><string>X</string></array><key>bitLockerWrite</key><true/></dict></plist>");
    WriteGate g = loadWriteGate(box);
    EXPECT_EQ(g.lockedVolumes, std::vector<std::string>{"X"});
    EXPECT_EQ(g.bitLockerWrite, std::optional<bool>(true));

    /* a write replaces an undecodable file, building on the empty gate */
    memory_app_group_container bad;
    bad.files[kGateFileName] = bytes_of("garbage");
    ASSERT_TRUE(setBitLockerWrite(bad, true));
    g = loadWriteGate(bad);
    EXPECT_TRUE(g.lockedVolumes.empty());
    EXPECT_EQ(g.bitLockerWrite, std::optional<bool>(true));
}

TEST(WriteGate, WithoutAContainerOrWhenWritingFails)
{
    memory_app_group_container none;
    none.is_available = false;
    // A missing container reads like a missing file. Only the writers, by returning false, let a
    // caller notice the difference.
    EXPECT_EQ(loadWriteGate(none), WriteGate());
    EXPECT_FALSE(setProtectedVolumes(none, {}, {}));
    EXPECT_FALSE(setBitLockerWrite(none, true));
    EXPECT_EQ(gateFilePath(none), "");

    memory_app_group_container c;
    ASSERT_TRUE(setProtectedVolumes(c, {"OLD"}, {}));
    // Kept as raw bytes, so the checks below cover the stored file itself and not just what the
    // loader makes of it.
    std::vector<uint8_t> before = c.files.at(kGateFileName);
    // Errors are injected as negative errno values. The failed write must leave the old file
    // whole, so the loader still answers OLD and not NEW.
    c.write_error = -ENOSPC;
    EXPECT_FALSE(setProtectedVolumes(c, {"NEW"}, {}));
    EXPECT_EQ(c.files.at(kGateFileName), before);
    EXPECT_EQ(loadWriteGate(c).lockedVolumes, std::vector<std::string>{"OLD"});

    /* text that has no property-list form is not written */
    c.write_error = 0;
    // The byte FF never occurs in UTF-8. The injected error was cleared first, so this refusal
    // comes from the text alone.
    EXPECT_FALSE(setProtectedVolumes(c, {"\xFF"}, {}));
    EXPECT_EQ(c.files.at(kGateFileName), before);
}

/* ---- a real container --------------------------------------------------- */

const char *kDump = R"(
import plistlib, sys, json
data = open(sys.argv[1], 'rb').read()
print('binary' if data.startswith(b'bplist00') else 'other')
print(json.dumps(plistlib.loads(data)))
)";

// The second argument picks the XML or binary form. The extra key 'other' is one the loader has to
// ignore, and the explicit False checks that a refusal is not lost as unset.
const char *kMake = R"(
import plistlib, sys
fmt = plistlib.FMT_XML if sys.argv[2] == 'xml' else plistlib.FMT_BINARY
gate = {'lockedVolumes': ['6F1D-0A', 'Z|1000'], 'bitLockerWrite': False, 'awakeVolumes': ['6F1D-0A'], 'other': 3}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(gate, f, fmt=fmt)
)";

TEST(WriteGateFile, PlistlibReadsTheGateWeWrite)
{
    if (!have_plistlib())
        GTEST_SKIP() << "python3 with plistlib is not installed";
    TempDir config;
    // Two levels that do not exist below the temporary folder, so the container has to create the
    // parent as well as its own folder.
    std::string folder = config.file("corvane/" + std::string("K3W8TZ61VN.ca.tevo.corvane"));
    linux_app_group_container c(folder);
    EXPECT_EQ(loadWriteGate(c), WriteGate());
    ASSERT_TRUE(setProtectedVolumes(c, {"12AB-CD", "\xC3\x89T\xC3\x89|4000"}, {"12AB-CD"}));
    ASSERT_TRUE(setBitLockerWrite(c, true));
    EXPECT_EQ(gateFilePath(c), folder + "/gate.plist");

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may enter the folder, and the file below
    // is readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This stat has to come after the one of the folder: st is reused, and the inode remembered
    // further down must be that of the gate file.
    ASSERT_EQ(stat(gateFilePath(c).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string out;
    ASSERT_EQ(run_python(config.file("dump.py"), kDump, shell_quoted(gateFilePath(c)), &out), 0) << out;
    // The dictionary keeps the order in which plistlib meets the keys, so this text also fixes the
    // order of the keys in the file.
    EXPECT_EQ(out, "binary\n{\"lockedVolumes\": [\"12AB-CD\", \"\\u00c9T\\u00c9|4000\"], "
                   "\"bitLockerWrite\": true, \"awakeVolumes\": [\"12AB-CD\"]}\n");

    /* the same gate again: the file is left as it is */
    ino_t inode = st.st_ino;
    // A replacement file would have another inode, since the old one still exists while the new
    // one is made. An equal inode therefore means no replacement took place.
    ASSERT_TRUE(setProtectedVolumes(c, {"12AB-CD", "\xC3\x89T\xC3\x89|4000"}, {"12AB-CD"}));
    ASSERT_EQ(stat(gateFilePath(c).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    /* a change replaces it whole, leaving no companion behind */
    ASSERT_TRUE(setProtectedVolumes(c, {}, {}));
    ASSERT_EQ(run_python(config.file("dump.py"), kDump, shell_quoted(gateFilePath(c)), &out), 0) << out;
    // Emptying both lists drops awakeVolumes, keeps lockedVolumes as an empty array and leaves the
    // separately stored bitLockerWrite untouched.
    EXPECT_EQ(out, "binary\n{\"lockedVolumes\": [], \"bitLockerWrite\": true}\n");
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"gate.plist"});
}

TEST(WriteGateFile, GatesWrittenByPlistlibRead)
{
    if (!have_plistlib())
        GTEST_SKIP() << "python3 with plistlib is not installed";
    for (const char *fmt : {"binary", "xml"}) {
        // A new folder for each format, so the binary file cannot answer for the XML one.
        TempDir config;
        linux_app_group_container c(config.path());
        std::string out;
        ASSERT_EQ(run_python(config.file("make.py"), kMake, shell_quoted(config.file("gate.plist")) + " " + fmt, &out), 0)
            << out;
        WriteGate g = loadWriteGate(c);
        EXPECT_EQ(g.lockedVolumes, (std::vector<std::string>{"6F1D-0A", "Z|1000"})) << fmt;
        EXPECT_EQ(g.bitLockerWrite, std::optional<bool>(false)) << fmt;
        EXPECT_EQ(g.awakeVolumes, std::optional<std::vector<std::string>>(std::vector<std::string>{"6F1D-0A"}))
            << fmt;
    }
}

TEST(WriteGateFile, AContainerOthersMayWriteIsNotUsed)
{
    TempDir config;
    std::string folder = config.file("box");
    mkdir(folder.c_str(), 0700);
    linux_app_group_container c(folder);
    ASSERT_TRUE(setProtectedVolumes(c, {"K"}, {}));
    // chmod and not a mode given to mkdir, because the umask would take bits away from the latter.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(loadWriteGate(c), WriteGate());
    EXPECT_FALSE(setProtectedVolumes(c, {"J"}, {}));
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    // With the mode restored, K is still there: the refused write of J changed nothing, and the
    // earlier empty answer came from the folder's mode, not from a lost file.
    EXPECT_EQ(loadWriteGate(c).lockedVolumes, std::vector<std::string>{"K"});

    // An empty folder name means no container. default_folder answers with one for a name it
    // refuses.
    linux_app_group_container none("");
    EXPECT_FALSE(none.available());
    EXPECT_EQ(loadWriteGate(none), WriteGate());
    EXPECT_FALSE(setBitLockerWrite(none, true));

    /* a gate file far larger than any gate is not read */
    std::ofstream big(folder + "/gate.plist", std::ios::binary | std::ios::trunc);
    // Seeking beyond the end and writing one byte gives a file of APP_GROUP_MAX_FILE + 2 bytes
    // without writing all the bytes before it.
    big.seekp(APP_GROUP_MAX_FILE + 1);
    big.put(0);
    big.close();
    EXPECT_EQ(loadWriteGate(c), WriteGate());
}

TEST(WriteGateFile, DefaultFolderIsInTheConfigurationFolder)
{
    const char *saved = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the text getenv points to. Afterwards saved is
    // only tested for null, so a variable that was unset is unset again and not left empty.
    std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(linux_app_group_container::default_folder("K3W8TZ61VN.ca.tevo.corvane"),
              "/home/u/.cfg/corvane/K3W8TZ61VN.ca.tevo.corvane");
    // The name becomes a path component, so one that would climb out of the configuration folder
    // gives no folder at all.
    EXPECT_EQ(linux_app_group_container::default_folder("../escape"), "");
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

/* ---- forced mounts ------------------------------------------------------ */

TEST(ForceRequest, OneRequestForcesOneMount)
{
    memory_app_group_container c;
    EXPECT_FALSE(takeForceRequest(c, "disk4s1"));
    ASSERT_TRUE(postForceRequest(c, "disk4s1", true));
    // Asking for another disk neither forces nor uses up the request; the next line still finds
    // it.
    EXPECT_FALSE(takeForceRequest(c, "disk4s2"));
    // Taking a request removes it, which is why the same question right after gets false.
    EXPECT_TRUE(takeForceRequest(c, "disk4s1"));
    EXPECT_FALSE(takeForceRequest(c, "disk4s1"));

    ASSERT_TRUE(postForceRequest(c, "disk4s1", true));
    // Posting false withdraws a request that has not been taken yet.
    ASSERT_TRUE(postForceRequest(c, "disk4s1", false));
    EXPECT_FALSE(takeForceRequest(c, "disk4s1"));
    EXPECT_TRUE(postForceRequest(c, "disk4s1", false)); /* nothing to withdraw */

    /* only exactly 1 forces */
    for (const char *text : {"", "0", "2", "11", "1\n\n", " 1"}) {
        // Written straight into the file map, since postForceRequest cannot produce these texts.
        // One newline after the 1 is allowed, as the posted form has it, but "1\n\n" is not.
        c.files[forceRequestFileName("disk7")] = bytes_of(text);
        EXPECT_FALSE(takeForceRequest(c, "disk7")) << '"' << text << '"';
    }
    c.files[forceRequestFileName("disk7")] = bytes_of("1");
    EXPECT_TRUE(takeForceRequest(c, "disk7"));

    /* a request that cannot be taken away does not force */
    ASSERT_TRUE(postForceRequest(c, "disk8", true));
    // If the mount were forced although the file stays, the same request would force again next
    // time, so a failed removal has to answer false.
    c.remove_error = -EIO;
    EXPECT_FALSE(takeForceRequest(c, "disk8"));

    // The disk name becomes part of a file name, so an empty one or one with a slash is refused.
    EXPECT_FALSE(postForceRequest(c, "", true));
    EXPECT_FALSE(postForceRequest(c, "a/b", true));
}

TEST(ForceRequest, TheNamedStateNeverForces)
{
    TempDir dir;
    linux_notify_center center(dir.file("runtime"));
    // Posts the value 1 under the very name a request file has, but in the notification folder.
    // Only a file in the container counts, so nothing is forced.
    NotifyChannel(center).post("ca.tevo.corvane.force.disk4s1", 1);
    linux_app_group_container c(dir.file("container"));
    EXPECT_FALSE(takeForceRequest(c, "disk4s1"));

    ASSERT_TRUE(postForceRequest(c, "disk4s1", true));
    std::ifstream f(dir.file("container/ca.tevo.corvane.force.disk4s1"));
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1\n");
    /* a container others may write is not trusted */
    ASSERT_EQ(chmod(dir.file("container").c_str(), 0775), 0);
    EXPECT_FALSE(takeForceRequest(c, "disk4s1"));
    ASSERT_EQ(chmod(dir.file("container").c_str(), 0700), 0);
    // The refusal under mode 0775 did not use the request up: once the folder is private again,
    // the same request forces, and its file is then gone.
    EXPECT_TRUE(takeForceRequest(c, "disk4s1"));
    EXPECT_NE(access(dir.file("container/ca.tevo.corvane.force.disk4s1").c_str(), F_OK), 0);
}

} // namespace
