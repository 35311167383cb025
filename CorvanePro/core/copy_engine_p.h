/*
 * copy_engine_p.h -- what the copy engine's files share among themselves:
 * the path spellings the scan, the single-file pieces and the finders all
 * go by. Nothing outside the copy engine includes this.
 */
#ifndef CORVANE_COPY_ENGINE_P_H
#define CORVANE_COPY_ENGINE_P_H

#include <functional>
#include <string>

namespace CopyEngine {

/* Absolute, with ".", ".." and repeated or trailing "/" removed; links are
 * not resolved. */
std::string standardized(const std::string &path);

/* The first of "name 2.ext", "name 3.ext", ... beside path that taken()
 * refuses. */
std::string keepBothNameWith(const std::string &path, const std::function<bool(const std::string &)> &taken);

} // namespace CopyEngine

#endif
