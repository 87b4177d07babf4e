#include "core/plugin_dispatcher/frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_manager.hpp"

using namespace vantrel;

namespace {

// A plugin whose restore gives its text back as it is.
class AsWritten final : public Plugin {
 public:
  std::string_view name() const override { return "as_written"; }
  std::uint8_t priority() const override { return 0; }
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  CompressResult compress(const Slice&, const CompressContext&) const override { return {}; }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
};

}  // namespace

// One output, held in turn to the failure lines of several slices (as the path plugin's form is
// to the build-log plugin's text and then to the slice), while the dictionary grows: each answer
// reads the output's references as they stand at that moment. A reference that no entry held
// when a line was first read is read again once it is made.
TEST(FrameFailureLines, TheSameOutputReadsItsReferencesAsTheyStandEachTime) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  const AsWritten plugin;
  const std::string output = "link step\nbuild $P1/lib.c failed\ncc $P1/main.c\n";
  struct Case {
    std::string slice;
    bool add_entry_first;  // "/usr/local/src/core" becomes $P1 before this hold
    FailureLinesOutcome expected;
  };
  const std::vector<Case> cases = {
      // $P1 is no entry yet: the line reads "build $P1/lib.c failed", the slice's line is lost.
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", false, FailureLinesOutcome::UseSlice},
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", true, FailureLinesOutcome::Kept},
      // Read once found, the same line answers the same for another slice's failure lines.
      {"build /usr/local/src/core/lib.c failed\n", false, FailureLinesOutcome::Kept},
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", false, FailureLinesOutcome::Kept},
      {"build /usr/local/src/other/lib.c failed\n", false, FailureLinesOutcome::UseSlice},
      {"link step\nall done\n", false, FailureLinesOutcome::Kept},
  };
  for (const Case& c : cases) {
    if (c.add_entry_first) {
      ASSERT_EQ(manager->get_or_add_path("/usr/local/src/core"), "$P1");
    }
    Arena arena;
    std::vector<Token> tokens{Token::make_text(CowStr::borrowed(output))};
    const FailureLinesOutcome outcome =
        keep_failure_lines(plugin, c.slice, tokens, engine, arena, [] { return std::uint64_t{0}; });
    EXPECT_EQ(outcome, c.expected) << c.slice;
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens.front().text.view(), output);
  }
}
