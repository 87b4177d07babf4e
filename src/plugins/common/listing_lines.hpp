#pragma once

// Entry lines of directory listings, as `ls -l`, `find -ls` and the Windows `dir` command print
// them. A listing's columns before the name are padding its tool chose, and a summary may
// single-space them; the name is the reader's and may hold runs of blanks of its own. These
// tell where an entry's name begins, so that only what lies before it is touched, and only on a
// line that has the whole shape of an entry.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantrel::plugins::listing_lines {

// Whether the line (leading white space gone) may open as a long entry: a mode of a file type
// letter or "-" and nine permission letters, or the inode and block count `find -ls` puts
// first. A cheap test before long_entry_name.
bool may_start_long_entry(std::string_view line) noexcept;

// Whether the line (leading white space gone) is a long entry of `ls -l`, `ls -lR` or
// `find -ls`: long_entry_name finds a name in it.
bool is_long_entry(std::string_view line);

// The name of a long entry of `ls -l`, `ls -lR` or `find -ls` ('drwxr-xr-x  2 root root  4096
// Dec 13 00:13 src'), as a view into the line (leading white space gone): every column before it
// is there, the mode, link count, owner, group, size or device numbers and the time in ls's
// recent, old or ISO form. Nothing for another line.
std::optional<std::string_view> long_entry_name(std::string_view line);

// The name of an entry of the Windows `dir` command ('01/01/2024  10:00 AM    <DIR>   src'), as
// a view into the line: the date, the time, then "<DIR>" (or another "<...>" kind) or a size.
std::optional<std::string_view> dir_entry_name(std::string_view line);

// Whether the line is the summary of a Windows `dir` listing or copy ('   3 File(s)   1,200
// bytes', '   2 Dir(s)  100,000,000 bytes free'): numbers and the tool's words, no name.
bool is_dir_summary(std::string_view line) noexcept;

}  // namespace vantrel::plugins::listing_lines
