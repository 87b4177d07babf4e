#pragma once

// The "shell_session" plugin, made for terminal transcripts: prompt lines (Unix, PowerShell,
// Windows command prompt, or a "+" shell trace) with the typed command and its output. It cuts
// the transcript into one block per command and removes noise that depends on the command:
// download progress rows, file-by-file lines of copy tools and archivers (counted in a note),
// the column spacing of listings and of process and disk tables (only on lines that have the
// whole shape of an entry or of a row under the table's header, and never inside a name, a
// command line or a mount point), the volume header of Windows directory listings, runs of
// empty prompts, and the values of environment variables with secret-like names. Each block is
// one text token, which the dispatcher then offers to the tool plugins named by next_plugins.
// Lossy by design; decompression returns the text as it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

// The kind of a command, which decides how its output lines are treated.
enum class CommandKind : std::uint8_t {
  Other = 0,
  Environment = 1,
  Listing = 2,
  Robocopy = 3,
  Download = 4,
  Xcopy = 5,
  Tree = 6,
  ProcessList = 7,
  Top = 8,
  Find = 9,
  Archive = 10,
  DiskUsage = 11,
};

class ShellSessionPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "shell_session";
  static constexpr std::uint8_t kPriority = 200;

  // The plugins offered every block, in this order. The registry hands the plugin those of them
  // that are built, so that a plugin never needs to know the registry.
  static constexpr std::string_view kFollowUps[] = {
      "rust_go", "git_diff", "kubernetes_docker", "pytest", "nodejs", "terraform", "maven", "bazel"};

  // Offers the blocks to all of kFollowUps (the dispatcher passes over names it does not hold).
  ShellSessionPlugin();
  // Offers the blocks to `follow_ups`, in this order.
  explicit ShellSessionPlugin(std::vector<std::string> follow_ups);

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override { return follow_ups_; }

 private:
  std::vector<std::string> follow_ups_;
};

// The transcript cut into blocks, one per command, each with its noise removed.
std::vector<std::string> compress_shell_session_blocks(std::string_view text);

// Whether the line opens with a shell or REPL prompt and a command: "$ cmd", "~/dir$ cmd",
// "user@host:~/dir$ cmd", "root@host:/# cmd", "[user@host dir]$ cmd", ">>> expr", "PS C:\\> cmd",
// "C:\\dir> cmd". A bare "# " opens comments and headings as often as a root prompt, and "> "
// quotes: neither is a prompt on its own.
bool is_prompt_line(std::string_view line);
// Whether some line of the text is a prompt line.
bool has_prompt_line(std::string_view text);

// The kind of a command line (the prompt already removed); environment assignments in front
// of the command are skipped.
CommandKind parse_command_type(std::string_view command);

}  // namespace vantrel::plugins
