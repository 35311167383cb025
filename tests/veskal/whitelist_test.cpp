/*
 * The helper's request whitelist: every form it accepts (with what the
 * helper must add: disks to check, side paths, image file, secret), and a
 * table of hostile requests sent through the helper, each with its exact
 * reply: malformed dictionaries and sizes, options, temporary paths,
 * targets, commands and their arguments, internal disks, missing image
 * files and secrets, and side paths that lead out of the peer's folder.
 */
#include "helper_support.h"
#include "veskal_whitelist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An array rather than a pointer, so that sizeof ROOT - 1 gives its length, 14. The tests that use
// it create nothing under it: the accepted paths are judged as text.
const char ROOT[] = "/run/user/1000";

std::string in_root(const std::string &name)
{
    return std::string(ROOT) + "/" + name;
}

// argv borrows the strings of args, so its pointers are good only while args lives. The count is
// passed separately and no null pointer ends the list.
bool accepted(const std::vector<std::string> &args, veskal_request_plan *plan, const char *root = ROOT)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return veskal_whitelist_check(static_cast<int>(argv.size()), argv.data(), root, plan);
}

// Used only in failure messages. An empty argument in the middle shows up as two spaces in a row.
std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(HelperWhitelist, AcceptsEveryCommandAndOption)
{
    const std::string label96(96, 'L');
    // The longest side path accepted: 14 for the root, 1 for the slash, 876 times 'd' and 9 for
    // "/corvane-" make 900. The hostile table below refuses one of 901.
    const std::string path900 = in_root(std::string(900 - (sizeof ROOT - 1) - 1 - 9, 'd') + "/corvane-");
    ASSERT_EQ(900u, path900.size());
    // disks and paths hold indexes into args, not counts. In "--erase /dev/rdisk4 clone
    // /dev/rdisk5" the disks are {1, 3}, because the source of a clone has to be checked as well
    // as its target. image and secret say whether the request must also bring a file or a secret.
    struct Case {
        std::vector<std::string> args;
        std::vector<int> disks;
        std::vector<int> paths;
        bool image;
        bool secret;
    };
    // Several rows sit at a limit: a label of 96 bytes, numbers of 9 digits for cluster size, map
    // cells and record, 18 digits for sizes and offsets. An empty label is accepted too. The
    // hostile table holds the matching values one step beyond.
    const std::vector<Case> cases = {
        {{"/dev/disk4", "check"}, {0}, {}, false, false},
        {{"/dev/rdisk4s1", "repair"}, {0}, {}, false, false},
        {{"/dev/rdisk12s3s1", "defrag"}, {0}, {}, false, false},
        {{"/dev/rdisk4s1", "fragmentation"}, {0}, {}, false, false},
        {{"/dev/rdisk4s1", "resize-min"}, {0}, {}, false, false},
        {{"/dev/rdisk4s1", "bitlocker-info"}, {0}, {}, false, false},
        {{"--bitlocker-fd", "4", "/dev/rdisk4s1", "bitlocker-key"}, {2}, {}, false, true},
        {{"--bitlocker-recovery", "--bitlocker-fd", "4", "/dev/rdisk4s1", "bitlocker-key"}, {3}, {}, false, true},
        {{"--force", "/dev/rdisk4s1", "check"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "format"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "format", "Données été"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "format", label96, "4096"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "format", "", "123456789"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "clone", "/dev/rdisk5"}, {1, 3}, {}, false, false},
        {{"/dev/rdisk4", "clone", "fd:3", "verify"}, {0}, {}, true, false},
        {{"/dev/rdisk4", "clone", "fd:3"}, {0}, {}, true, false},
        {{"--erase", "/dev/rdisk4", "wipe"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "wipe", "zero"}, {1}, {}, false, false},
        {{"--erase", "/dev/rdisk4", "wipe", "random", "verify"}, {1}, {}, false, false},
        {{"/dev/rdisk4s2", "deleted", in_root("corvane-list")}, {0}, {2}, false, false},
        {{"/dev/rdisk4s2", "undelete", "123456789", in_root("corvane-out")}, {0}, {3}, false, false},
        {{"/dev/rdisk4", "carve", in_root("sub/corvane-carve")}, {0}, {2}, false, false},
        {{"/dev/rdisk4", "carve-read", "123456789012345678", "1", in_root("corvane-o")}, {0}, {4}, false, false},
        {{"/dev/rdisk4", "resize-part", "128", "123456789012345678"}, {0}, {}, false, false},
        {{"--progress", in_root("corvane-p"), "--map", in_root("corvane-m"), "--map-cells", "1600", "--cancel",
          in_root("corvane-c"), "/dev/rdisk4", "clone", "fd:3"},
         {8}, {1, 3, 7}, true, false},
        {{"--map-cells", "123456789", "--map", path900, "/dev/rdisk4", "defrag"}, {4}, {3}, false, false},
        /* a later option overrides the earlier one; both paths are handled */
        {{"--progress", in_root("corvane-a"), "--progress", in_root("corvane-b"), "/dev/disk4", "carve",
          in_root("corvane-l")},
         {4}, {1, 3, 6}, false, false},
    };
    for (const Case &c : cases) {
        veskal_request_plan plan;
        ASSERT_TRUE(accepted(c.args, &plan)) << joined(c.args);
        // The vectors are built from the used part of the plan's arrays, so a wrong count fails as
        // surely as a wrong index, and the order has to match too.
        EXPECT_EQ(c.disks, std::vector<int>(plan.disks, plan.disks + plan.disk_count)) << joined(c.args);
        EXPECT_EQ(c.paths, std::vector<int>(plan.paths, plan.paths + plan.path_count)) << joined(c.args);
        EXPECT_EQ(c.image, plan.image) << joined(c.args);
        EXPECT_EQ(c.secret, plan.secret) << joined(c.args);
    }
}

TEST(HelperWhitelist, TemporaryPathsBelongToTheRoot)
{
    veskal_request_plan plan;
    /* No temporary root: no side path at all, the rest still goes. */
    EXPECT_FALSE(accepted({"--progress", in_root("corvane-p"), "/dev/disk4", "defrag"}, &plan, ""));
    // A request without side paths does not depend on the root.
    EXPECT_TRUE(accepted({"/dev/disk4", "defrag"}, &plan, ""));
    /* The root itself, a neighbour sharing its prefix, and the Mac folders. */
    EXPECT_FALSE(accepted({"--progress", "/run/user/10000/corvane-p", "/dev/disk4", "defrag"}, &plan));
    // The root passed in decides, so temporary folders of another system are refused while the
    // root is under /run/user.
    EXPECT_FALSE(accepted({"--progress", "/var/folders/xy/T/corvane-p", "/dev/disk4", "defrag"}, &plan));
    EXPECT_FALSE(accepted({"--progress", "/private/var/folders/xy/T/corvane-p", "/dev/disk4", "defrag"}, &plan));
    // The prefix alone is a sufficient name; nothing has to follow "corvane-".
    EXPECT_TRUE(veskal_whitelist_temp_path("/run/user/1000/corvane-", ROOT));
    EXPECT_FALSE(veskal_whitelist_temp_path("/run/user/1000/", ROOT));
    // The trailing slash leaves an empty last name, so the prefix in the folder before it does not
    // help.
    EXPECT_FALSE(veskal_whitelist_temp_path("/run/user/1000/corvane-x/", ROOT));
    // Two dots are refused anywhere in the path, even inside a name such as "a..b" that would not
    // climb to a parent folder.
    EXPECT_FALSE(veskal_whitelist_temp_path("/run/user/1000/a..b/corvane-x", ROOT));
}

/* ---- the hostile table, through the helper ------------------------------------ */

class HelperHostileRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the helper's disk lists must be owned by root";
        // Built only after the root check, so on a skip both world_ and helper_ stay null.
        world_.reset(new HelperWorld);
        // The last argument says whether the disk is external: disk7 and disk8 may be used, disk0
        // may not. Only these names are registered, so disk7s1 is unknown although disk7 is known.
        world_->add_disk("disk7", world_->image("external.img", 1 << 20), true);
        world_->add_disk("disk8", world_->image("external2.img", 1 << 20), true);
        world_->add_disk("disk0", world_->image("internal.img", 1 << 20), false);
        helper_ = veskal_helper_new(world_->config(), world_->stand_in());
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped, hence the null check. The helper was made from
        // the world's configuration and is freed here, before the fixture's members are destroyed.
        if (helper_)
            veskal_helper_free(helper_);
    }
    std::string temp(const std::string &name) const { return world_->temp(name); }
    std::unique_ptr<HelperWorld> world_;
    veskal_helper *helper_ = nullptr;
};

TEST_F(HelperHostileRequests, ArgumentListsAndTheirReplies)
{
    const std::string R = world_->root();
    // The root's own length cancels out: R, a slash, 900 - R.size() - 9 times 'd' and the 9
    // characters of "/corvane-" always make 901, one more than is accepted.
    const std::string long_path = R + "/" + std::string(900 - R.size() - 9, 'd') + "/corvane-";
    ASSERT_EQ(901u, long_path.size());
    struct Case {
        std::vector<std::string> args;
        HelperReply reply;
    };
    // Requests of a wrong form share this one reply, which does not say which rule they broke.
    const HelperReply no = refusal(NOT_ACCEPTED);
    // Many rows differ from an accepted request in one detail, so each pins down a single rule.
    // Ten digits fail where nine pass, "1234" fails as a partition start where "128" passes, and
    // 19 digits fail where 18 pass. The two long rows both hold 21 arguments: one is 21 options,
    // the other 18 options followed by a target, a command and "x".
    const std::vector<Case> cases = {
        /* sizes */
        {{"/dev/disk7"}, no},
        {std::vector<std::string>(21, "--force"), no},
        {{"--force", "--force", "--force", "--force", "--force", "--force", "--force", "--force", "--force",
          "--force", "--force", "--force", "--force", "--force", "--force", "--force", "--force", "--force",
          "/dev/disk7", "check", "x"},
         no},
        /* options */
        {{"--offset", "0", "/dev/disk7", "check"}, no},
        {{"--part", "1", "/dev/disk7", "check"}, no},
        {{"--bitlocker-write", "/dev/disk7", "check"}, no},
        {{"--bitlocker-fd", "3", "/dev/disk7", "bitlocker-key"}, no},
        {{"--bitlocker-fd", "04", "/dev/disk7", "bitlocker-key"}, no},
        {{"--map-cells", "1234567890", "/dev/disk7", "defrag"}, no},
        {{"--map-cells", "-16", "/dev/disk7", "defrag"}, no},
        {{"--map-cells", "", "/dev/disk7", "defrag"}, no},
        {{"--erase=1", "/dev/disk7", "format"}, no},
        {{"--", "/dev/disk7", "check"}, no},
        {{"--help", "/dev/disk7", "check"}, no},
        {{"/dev/disk7", "check", "--force"}, no},
        {{"--force", "--progress"}, no},
        /* temporary paths */
        {{"--progress", "/tmp/corvane-p", "/dev/disk7", "defrag"}, no},
        {{"--progress", R + "/progress", "/dev/disk7", "defrag"}, no},
        {{"--progress", R + "/../corvane-p", "/dev/disk7", "defrag"}, no},
        {{"--map", R + "/x/../corvane-m", "/dev/disk7", "defrag"}, no},
        {{"--cancel", "corvane-c", "/dev/disk7", "defrag"}, no},
        {{"--cancel", R, "/dev/disk7", "defrag"}, no},
        {{"--map", long_path, "/dev/disk7", "defrag"}, no},
        {{"/dev/disk7", "deleted", "/etc/corvane-list"}, no},
        /* targets */
        {{"/dev/sda", "check"}, no},
        {{"/dev/disk", "check"}, no},
        {{"/dev/disk7s", "check"}, no},
        {{"/dev/disk7p1", "check"}, no},
        {{"/dev/disk7/", "check"}, no},
        {{"/dev/rdisk7/../../etc", "check"}, no},
        {{"disk7", "check"}, no},
        {{"/dev//disk7", "check"}, no},
        {{"fd:3", "check"}, no},
        {{"--erase", "--force", "check"}, no},
        /* commands */
        {{"/dev/disk7", "info"}, no},
        {{"/dev/disk7", "ls", "-l"}, no},
        {{"/dev/disk7", "stat", "/"}, no},
        {{"/dev/disk7", "cat", "/x"}, no},
        {{"/dev/disk7", "get", "/x", temp("corvane-x")}, no},
        {{"/dev/disk7", "put", temp("corvane-x"), "/x"}, no},
        {{"/dev/disk7", "mkdir", "/x"}, no},
        {{"/dev/disk7", "rm", "/x"}, no},
        {{"/dev/disk7", "mv", "/x", "/y"}, no},
        {{"/dev/disk7", "ln", "/x", "/y"}, no},
        {{"/dev/disk7", "truncate", "/x", "0"}, no},
        {{"/dev/disk7", "label", "x"}, no},
        {{"/dev/disk7", "resize", "1000000000"}, no},
        {{"/dev/disk7", "frobnicate"}, no},
        {{"/dev/disk7", "CHECK"}, no},
        /* command arguments */
        {{"/dev/disk7", "check", "now"}, no},
        {{"--erase", "/dev/disk7", "format", std::string(97, 'L')}, no},
        {{"--erase", "/dev/disk7", "format", "a\tb"}, no},
        {{"--erase", "/dev/disk7", "format", "a\x7f"}, no},
        {{"--erase", "/dev/disk7", "format", "a", "1234567890"}, no},
        {{"--erase", "/dev/disk7", "format", "a", "0x1000"}, no},
        {{"--erase", "/dev/disk7", "format", "a", "4096", "x"}, no},
        {{"/dev/disk7", "clone"}, no},
        {{"/dev/disk7", "clone", "fd:4"}, no},
        {{"/dev/disk7", "clone", "/tmp/copy.img"}, no},
        {{"/dev/disk7", "clone", "fd:3", "check"}, no},
        {{"/dev/disk7", "clone", "fd:3", "verify", "verify"}, no},
        {{"--erase", "/dev/disk7", "wipe", "zero", "random", "verify"}, no},
        {{"--erase", "/dev/disk7", "wipe", "ones"}, no},
        {{"/dev/disk7", "deleted"}, no},
        {{"/dev/disk7", "deleted", temp("corvane-a"), temp("corvane-b")}, no},
        {{"/dev/disk7", "undelete", "1234567890", temp("corvane-x")}, no},
        {{"/dev/disk7", "undelete", "x", temp("corvane-x")}, no},
        {{"/dev/disk7", "undelete", "5"}, no},
        {{"/dev/disk7", "carve"}, no},
        {{"/dev/disk7", "resize-min", "x"}, no},
        {{"/dev/disk7", "resize-part", "1234", "16777216"}, no},
        {{"/dev/disk7", "resize-part", "1", "1234567890123456789"}, no},
        {{"/dev/disk7", "resize-part", "1"}, no},
        {{"/dev/disk7", "carve-read", "0", "512"}, no},
        {{"/dev/disk7", "carve-read", "0", "1234567890123456789", temp("corvane-o")}, no},
        {{"/dev/disk7", "bitlocker-info", "x"}, no},
        /* disks that are not external, or cannot be described */
        {{"/dev/disk0", "check"}, refusal(internal_disk("/dev/disk0"))},
        {{"/dev/rdisk0", "check"}, refusal(internal_disk("/dev/rdisk0"))},
        {{"/dev/rdisk99", "check"}, refusal(internal_disk("/dev/rdisk99"))},
        {{"/dev/rdisk7s1", "check"}, refusal(internal_disk("/dev/rdisk7s1"))},
        {{"/dev/rdisk7s1s2", "check"}, refusal(internal_disk("/dev/rdisk7s1s2"))},
        {{"/dev/rdisk" + std::string(37, '7'), "check"}, refusal(internal_disk("/dev/rdisk" + std::string(37, '7')))},
        {{"--erase", "/dev/rdisk7", "clone", "/dev/rdisk0"}, refusal(internal_disk("/dev/rdisk0"))},
        {{"--erase", "/dev/rdisk0", "clone", "/dev/rdisk7"}, refusal(internal_disk("/dev/rdisk0"))},
        /* the file and the secret the arguments ask for */
        {{"/dev/rdisk7", "clone", "fd:3"}, refusal(NO_IMAGE)},
        {{"--bitlocker-fd", "4", "/dev/rdisk7", "bitlocker-key"}, refusal(NO_SECRET)},
    };
    // The expected replies also fix the order of the checks. A bad form is refused before any disk
    // is looked up; then each disk must be known as external, and the reply names the one that
    // failed, even when it is the clone source; the missing image or secret is reported only for a
    // request that passed both.
    for (const Case &c : cases) {
        HelperReply r = serve_args(helper_, c.args);
        EXPECT_EQ(c.reply, r) << joined(c.args) << " -> " << r.status << " " << r.err;
    }
    /* None of them ran anything, and the disks of the others were described. */
    EXPECT_EQ(0, veskal_helper_get_stats(helper_).children);

    /* The same, as the application's client reads the service's replies. */
    Service service(*world_);
    NEED_SERVICE(service);
    // Running the same table through the service checks that the replies arrive there unchanged.
    for (const Case &c : cases) {
        HelperReply r = service.call(c.args);
        EXPECT_EQ(c.reply, r) << joined(c.args) << " -> " << r.status << " " << r.err;
    }
    // The service is separate from helper_, so the child counter checked above does not cover it.
    // Its log is searched instead for the text that must not appear.
    EXPECT_EQ(std::string::npos, service.log().find(": status ")) << service.log();
}

TEST_F(HelperHostileRequests, MalformedDictionaries)
{
    const HelperReply no = refusal(NOT_ACCEPTED);
    const std::vector<std::string> args = {"/dev/rdisk7", "check"};
    // Builds a new valid request for every call and lets change spoil one thing in it, so no case
    // inherits the damage of the one before.
    auto with = [&](auto change) {
        xpc_dictionary d = helper_request(args);
        change(d);
        return serve_once(helper_, d);
    };
    // With n at 1 the command is still in the dictionary as "a1" but no longer counts, leaving a
    // target alone.
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", 1); }));
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", 0); }));
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", -2); }));
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", 21); }));
    // The lowest value has no positive counterpart, so code that negated it before comparing would
    // overflow.
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", INT64_MIN); }));
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("n", 3); })); /* "a2" missing */
    // The right number in the wrong type is refused; n must be an integer, just as the arguments
    // must be strings.
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_string("n", "2"); }));
    EXPECT_EQ(no, with([](xpc_dictionary &d) { d.set_int64("a1", 7); }));
    EXPECT_EQ(no, serve_once(helper_, xpc_dictionary()));

    /* Only "a0" ... "a<n-1>" count: spare keys change nothing. */
    HelperReply ran = with([](xpc_dictionary &d) {
        // "--offset" would be refused if it were read as a third argument, but n is still 2.
        d.set_string("a2", "--offset");
        d.set_string("extra", "x");
    });
    // This success also shows that the unchanged request is valid, so the refusals above come from
    // the changes made to it.
    EXPECT_EQ(0, ran.status);

    /* The image file: "fd" must be there and be a regular file. */
    const std::vector<std::string> clone = {"/dev/rdisk7", "clone", "fd:3"};
    // The arguments are in order and disk7 is external, so only the descriptor can cause the
    // refusals that follow.
    xpc_dictionary d = helper_request(clone);
    int dir = open(world_->dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    d.adopt_fd("fd", dir);
    EXPECT_EQ(refusal(NO_IMAGE), serve_once(helper_, d));
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    close(p[1]);
    // The pipe's read end takes the place of the directory under the same key. It is a readable
    // descriptor, yet not a regular file.
    d.adopt_fd("fd", p[0]);
    EXPECT_EQ(refusal(NO_IMAGE), serve_once(helper_, d));
    xpc_dictionary named = helper_request(clone);
    // A string is no substitute for a descriptor, even when it names an image: the file has to
    // come already opened by the peer.
    named.set_string("fd", world_->dir() + "/external.img");
    EXPECT_EQ(refusal(NO_IMAGE), serve_once(helper_, named));

    /* The secret: 1 to 400 bytes of text. */
    const std::vector<std::string> key = {"--bitlocker-fd", "4", "/dev/rdisk7", "bitlocker-key"};
    // The two lengths just outside the range, 0 and 401.
    for (const std::string &secret : {std::string(), std::string(401, 's')}) {
        xpc_dictionary s = helper_request(key);
        s.set_string("secret", secret);
        EXPECT_EQ(refusal(NO_SECRET), serve_once(helper_, s)) << secret.size();
    }
    xpc_dictionary number = helper_request(key);
    // An integer is not converted to text, although its digits would be of an allowed length.
    number.set_int64("secret", 1234);
    EXPECT_EQ(refusal(NO_SECRET), serve_once(helper_, number));
    xpc_dictionary longest = helper_request(key);
    longest.set_string("secret", std::string(400, 's'));
    HelperReply r = serve_once(helper_, longest);
    EXPECT_EQ(0, r.status);
    // The output is the secret and a newline, so all 400 bytes reached the child uncut.
    EXPECT_EQ(std::string(400, 's') + "\n", r.out);
}

TEST_F(HelperHostileRequests, SidePathsThatLeaveThePeersFolder)
{
    const std::string R = world_->root();
    /* A folder link planted in the peer's folder, a folder someone else
     * owns, one that others may write, an existing file with a second
     * name, an existing folder, a name longer than a name can be. */
    ASSERT_EQ(0, symlink("/etc", (R + "/link").c_str()));
    ASSERT_EQ(0, mkdir((R + "/foreign").c_str(), 0700));
    // Giving a folder to another user needs root, which SetUp has made sure of.
    ASSERT_EQ(0, chown((R + "/foreign").c_str(), 4242, 4242));
    ASSERT_EQ(0, mkdir((R + "/open").c_str(), 0700));
    // mkdir applies the umask to its mode, so 0777 there could end up as 0755; chmod sets the bits
    // exactly.
    ASSERT_EQ(0, chmod((R + "/open").c_str(), 0777));
    put_file(R + "/corvane-one", "x");
    // Writing to a file with two names would change what the other name shows as well, so a link
    // count above one is a reason to refuse.
    ASSERT_EQ(0, link((R + "/corvane-one").c_str(), (R + "/corvane-two").c_str()));
    ASSERT_EQ(0, mkdir((R + "/corvane-dir").c_str(), 0700));
    ASSERT_EQ(0, mkdir((R + "/sub").c_str(), 0700));
    /* The tool writes "<name>.info.tmp" beside a map: a name with no room
     * for that is refused, not cut. */
    const std::string too_long = R + "/corvane-" + std::string(255 - 9 - 8 + 1, 'n');

    // too_long has a name of 8 + 239 = 247 characters; the 9 of ".info.tmp" make 256, one more
    // than a file name may have. The last path fails for another reason: its folder does not
    // exist.
    for (const std::string &path : {R + "/link/corvane-p", R + "/foreign/corvane-p", R + "/open/corvane-p",
                                    R + "/corvane-one", R + "/corvane-dir", too_long, R + "/missing/corvane-p"}) {
        // Every path is tried as an option's value and as a command's argument, since both must
        // meet the same rules. The target and command are valid, so the path alone causes the
        // refusal.
        EXPECT_EQ(refusal(NOT_ACCEPTED), serve_args(helper_, {"--progress", path, "/dev/rdisk7", "check"})) << path;
        EXPECT_EQ(refusal(NOT_ACCEPTED), serve_args(helper_, {"/dev/rdisk7", "deleted", path})) << path;
    }
    /* A link at the name itself is left to the child, which never follows
     * one; a folder of the peer's own is fine. */
    ASSERT_EQ(0, symlink("/etc/passwd", (R + "/corvane-link").c_str()));
    EXPECT_EQ(0, serve_args(helper_, {"--progress", R + "/corvane-link", "/dev/rdisk7", "check"}).status);
    // A single dot stays in the same folder and is accepted, unlike two dots.
    EXPECT_EQ(0, serve_args(helper_, {"--progress", R + "/sub/./corvane-p", "/dev/rdisk7", "check"}).status);
    // One character less gives 246 + 9 = 255, which just fits.
    EXPECT_EQ(0, serve_args(helper_, {"--map", too_long.substr(0, too_long.size() - 1), "/dev/rdisk7", "check"}).status);

    /* The peer's folder itself must be its own and closed to others. */
    ASSERT_EQ(0, chmod(R.c_str(), 0770));
    // The name would be accepted in a private folder; the group's write permission on the root is
    // what refuses it.
    EXPECT_EQ(refusal(NOT_ACCEPTED), serve_args(helper_, {"--progress", R + "/corvane-p", "/dev/rdisk7", "check"}));
    // Put back before the next case, so that there only the user can be the cause.
    ASSERT_EQ(0, chmod(R.c_str(), 0700));
    xpc_peer other = self_peer();
    // The folder still belongs to the user running the test, so a peer with another uid does not
    // own it and is refused the very path that its owner could use.
    other.uid = 4242;
    EXPECT_EQ(refusal(NOT_ACCEPTED),
              serve_once(helper_, helper_request({"--progress", R + "/corvane-p", "/dev/rdisk7", "check"}), other));
}

} // namespace
