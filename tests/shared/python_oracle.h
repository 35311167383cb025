/*
 * python_oracle.h -- Python's plistlib as an independent reader and writer
 * of property lists for the tests.
 */
#ifndef CORVANE_TEST_PYTHON_ORACLE_H
#define CORVANE_TEST_PYTHON_ORACLE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>

/* Whether python3 with plistlib can be run here. */
inline bool have_plistlib()
{
    static int found = -1;
    if (found < 0)
        found = std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
    return found == 1;
}

/* Runs a Python script (written to script_path) with args; its standard
 * output goes to *out. Returns the exit status, -1 when it could not run. */
inline int run_python(const std::string &script_path, const std::string &script, const std::string &args,
                      std::string *out)
{
    {
        std::ofstream f(script_path);
        f << script;
    }
    std::string cmd = "python3 '" + script_path + "' " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_quoted(const std::string &path)
{
    return "'" + path + "'";
}

#endif
