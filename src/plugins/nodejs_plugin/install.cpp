// Package installs: the progress chatter of npm, yarn and pnpm folded into one summary line and
// the few lines worth keeping (packages added, time taken, audit result).

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/nodejs_plugin/nodejs_plugin.hpp"
#include "plugins/nodejs_plugin/section_support.hpp"

namespace vantrel::plugins::nodejs {

namespace {

// A summary is used only when it is shorter than every line the scan looked at, the line that
// ended the scan included.
SectionResult sized(std::string text, std::size_t consumed, std::size_t examined) {
  // Declining returns zero consumed lines, so the caller keeps the whole run as it was.
  if (text.size() >= examined) return {};
  return {std::move(text), consumed};
}

}  // namespace

// Counts pnpm's deprecation warnings, keeps the last "Packages:" and "Progress:" lines and ends
// after "Done in"; the listed noise lines are consumed silently.
SectionResult compress_pnpm_install(LineSpan lines) {
  std::uint64_t deprecated = 0;
  std::string_view packages, progress, done;
  std::size_t consumed = 0;
  std::size_t examined = 0;
  for (std::string_view line : lines) {
    // Bytes are added before the line is classified, so a line that ends the run counts as
    // examined but not as consumed.
    examined += line_bytes(line);
    const std::string_view t = unicode::trim(line);
    if (contains(t, "WARN") && unicode::contains_ascii_ci(t, "deprecated")) {
      ++deprecated;
    } else if (t.starts_with("Packages: ")) {
      packages = t;
    } else if (t.starts_with("Progress: ")) {
      // Each later "Progress:" line replaces the earlier one, so only the final tally survives.
      progress = t;
    } else if (t.starts_with("Done in ")) {
      done = t;
      // The "Done in" line belongs to the run and is consumed before the scan stops.
      ++consumed;
      break;
    } else if (!(t.empty() || t.starts_with("Lockfile is up to date") ||
                 t.starts_with("Already up to date") || t.starts_with("Resolution step") ||
                 t.starts_with("Packages are"))) {
      break;
    }
    ++consumed;
  }
  // A run holding only progress or "Done in" lines declines.
  if (packages.empty() && deprecated == 0) return {};
  // For example, 3 deprecation warnings and "Packages: +120" give "[PNPM] install deprecated=3
  // Packages: +120".
  std::string text = fmt::format("[PNPM] install deprecated={}{}\n", deprecated,
                                 packages.empty() ? std::string() : fmt::format(" {}", packages));
  if (!progress.empty()) {
    text += progress;
    text += '\n';
  }
  if (!done.empty()) {
    text += done;
    text += '\n';
  }
  return sized(std::move(text), consumed, examined);
}

// Counts yarn's "warning" lines and its step lines, drops banners and "success"/"info" lines, and
// ends after "Done in".
SectionResult compress_yarn_install(LineSpan lines) {
  std::uint64_t warnings = 0;
  std::uint64_t steps = 0;
  std::string_view done;
  std::size_t consumed = 0;
  std::size_t examined = 0;
  for (std::string_view line : lines) {
    examined += line_bytes(line);
    const std::string_view t = unicode::trim(line);
    if (t.empty() || t.starts_with("yarn install")) {
      // dropped
    } else if (t.starts_with("warning ")) {
      ++warnings;
    } else if (t.starts_with("[") && contains(t, "/4]")) {
      ++steps;
    } else if (t.starts_with("success ") || t.starts_with("info ")) {
      // dropped
    } else if (t.starts_with("Done in ")) {
      done = t;
      ++consumed;
      break;
    } else {
      break;
    }
    ++consumed;
  }
  if (warnings == 0 && steps == 0) return {};
  std::string text = fmt::format("[YARN] install warnings={} steps={}\n", warnings, steps);
  if (!done.empty()) {
    text += done;
    text += '\n';
  }
  return sized(std::move(text), consumed, examined);
}

// Counts npm deprecation warnings, reads the added-package count and time, and ends after the
// audit line.
SectionResult compress_npm_install(LineSpan lines) {
  std::int32_t deprecated = 0;
  std::uint64_t added = 0;
  std::string_view time, audit;
  std::size_t consumed = 0;
  std::size_t examined = 0;
  for (std::string_view line : lines) {
    examined += line_bytes(line);
    if (contains(line, "npm WARN deprecated")) {
      // The count stops at INT32_MAX instead of overflowing.
      if (deprecated < INT32_MAX) ++deprecated;
    } else if (!line.empty() && line[0] == '>') {
      // script echo, dropped
    } else if (line.starts_with("added ") && contains(line, " packages")) {
      // The second word is the count: "added 120 packages in 4s" gives 120; an unreadable count
      // leaves the earlier value.
      if (auto n = parse_decimal<std::uint64_t>(nth_word(line, 1))) added = *n;
      if (const std::size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view after = line.substr(in + 4);
        // The time runs up to any further " in ", so "added 5 packages in 3s" gives "3s".
        after = after.substr(0, after.find(" in "));
        time = unicode::trim(after);
      }
    } else if (contains(line, "packages are looking for funding") || contains(line, "run `npm fund`")) {
      // dropped
    } else if (contains(line, "found ") && contains(line, " vulnerabilities")) {
      // The audit line is kept verbatim, consumed, and closes the run.
      audit = unicode::trim(line);
      ++consumed;
      break;
    } else if (!unicode::trim(line).empty()) {
      break;
    }
    ++consumed;
  }
  // Without an added count the section declines, whatever deprecations it saw.
  if (added == 0) return {};
  std::string text;
  // One or two deprecation warnings are not worth a line of their own.
  if (deprecated > 2) text += fmt::format("[NPM] {} deprecation warnings suppressed\n", deprecated);
  text += fmt::format("added {} packages", added);
  if (!time.empty()) text += fmt::format(" in {}", time);
  text += '\n';
  if (!audit.empty()) {
    text += audit;
    text += '\n';
  }
  return sized(std::move(text), consumed, examined);
}

}  // namespace vantrel::plugins::nodejs
