#include "probe.hpp"

namespace probe {

// gh, glab, bitbucket, gerrit, az and repo.
void add_hosting_entries(TextEntries& texts, LineEntries& lines) {
  (void)texts;
  (void)lines;
}

}  // namespace probe
