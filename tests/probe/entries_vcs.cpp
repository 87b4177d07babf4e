#include "probe.hpp"

namespace probe {

// The version-control plugin's own compact-mode operations.
void add_vcs_entries(TextEntries& texts, LineEntries& lines) {
  (void)texts;
  (void)lines;
}

}  // namespace probe
