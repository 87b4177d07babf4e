// The restore lists the "$" of the text it hands each plugin once, and the passes that look for
// their records at a "$" (tag tests, web log lines, file references of cargo and go frames)
// read that list instead of scanning. A plugin's restore must give the same text either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/registry.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"

using namespace vantrel;

namespace {

// Every sample's document joined as the restore joins it (references in place of their
// values), the samples one after another: one text holding every plugin's records.
std::string joined_samples() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VANTREL_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompressionPipeline pipeline(PipelineConfig{}, get_plugins(), MetricsCollector(MetricsConfig{}));
    auto out = pipeline.compress_str(text);
    EXPECT_TRUE(out.ok()) << file;
    if (!out.ok()) continue;
    for (const Token& t : out->tokens) {
      for (std::uint32_t k = 0; k < t.repeat; ++k) {
        const std::string* value =
            t.is_dict_ref() ? reference_value(out->dictionary, t.text.view()) : nullptr;
        all += value != nullptr ? std::string_view(*value) : t.text.view();
      }
    }
    all += '\n';
  }
  return all;
}

// The list the restore should make of `text`, found the plain way.
RestoreAllowance::Offsets every_dollar(std::string_view text) {
  RestoreAllowance::Offsets list;
  for (std::size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    RestoreAllowance::Dollar d{static_cast<std::uint32_t>(i), {}};
    d.around[0] = i > 0 ? text[i - 1] : '\0';
    for (std::size_t k = 1; k < d.around.size(); ++k) d.around[k] = i + k < text.size() ? text[i + k] : '\0';
    list.push_back(d);
  }
  return list;
}

}  // namespace

TEST(RestoreDollarList, PluginsRestoreAsWithoutTheList) {
  const std::string samples = joined_samples();
  ASSERT_GT(samples.size(), 4096u);
  Dictionary dictionary;  // the references above are in place already
  PluginList plugins = get_plugins();
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  std::string listed = samples;
  std::string scanned = samples;
  for (const auto& plugin : plugins) {
    SCOPED_TRACE(plugin->name());
    {
      RestoreAllowance restore(std::size_t{1} << 30);
      restore.note_given(listed);
      ASSERT_NE(restore.dollars(listed), nullptr);
      listed = plugin->decompress(std::move(listed), dictionary);
    }
    {
      RestoreAllowance restore(std::size_t{1} << 30);  // nothing given: every pass scans
      scanned = plugin->decompress(std::move(scanned), dictionary);
    }
    ASSERT_EQ(listed, scanned);
  }
  EXPECT_NE(listed, samples);  // some plugin restored records
}

// The list is the text's own: a view of part of it, a text too thick with "$" and a text
// changed in its buffer get none, or a fresh one.
TEST(RestoreDollarList, ListBelongsToTheGivenText) {
  std::string text(5000, 'x');
  text[10] = '$';
  text[4000] = '$';
  RestoreAllowance restore(1000);
  EXPECT_EQ(restore.dollars(text), nullptr);  // nothing given yet
  restore.note_given(text);
  const RestoreAllowance::Offsets* dollars = restore.dollars(text);
  ASSERT_NE(dollars, nullptr);
  EXPECT_EQ(*dollars, every_dollar(text));
  EXPECT_EQ(dollars->size(), 2u);
  EXPECT_EQ(restore.dollars(std::string_view(text).substr(0, 4500)), nullptr);
  text[20] = '$';
  text[4999] = '$';  // the bytes after the last one are past the end
  restore.note_changed_in_place();
  dollars = restore.dollars(text);
  ASSERT_NE(dollars, nullptr);
  EXPECT_EQ(*dollars, every_dollar(text));
  EXPECT_EQ(dollars->size(), 4u);
  std::string thick(5000, '$');
  restore.note_given(thick);
  EXPECT_EQ(restore.dollars(thick), nullptr);
}

// What the restore knows of a text (its list of "$", that nothing in it resolves) is keyed by
// the text's buffer: a plugin that changes the text in the buffer it was given must say so, or
// the passes after it would read a stale list. Every plugin, on every sample's joined text with
// its references still in it, either hands back another buffer, the text unchanged, or a text
// whose list the restore finds afresh.
TEST(RestoreDollarList, PluginsThatChangeTheirTextInPlaceSaySo) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VANTREL_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const PluginList plugins = get_plugins();
  std::size_t changed_in_place = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompressionPipeline pipeline(PipelineConfig{}, get_plugins(), MetricsCollector(MetricsConfig{}));
    auto out = pipeline.compress_str(text);
    ASSERT_TRUE(out.ok());
    std::string joined;
    for (const Token& t : out->tokens) {
      for (std::uint32_t k = 0; k < t.repeat; ++k) joined += t.text.view();
    }
    for (const auto& plugin : plugins) {
      SCOPED_TRACE(plugin->name());
      RestoreAllowance restore(std::size_t{1} << 30);
      std::string given;
      given.reserve(joined.size() * 4);  // room to resolve in, as the restore's joined text has
      given = joined;
      const void* const buffer = given.data();
      restore.note_given(given);
      restore.dollars(given);  // as a pass before this one would have listed it
      const std::string restored = plugin->decompress(std::move(given), out->dictionary);
      if (restored.data() != buffer || restored == joined) continue;
      ++changed_in_place;
      restore.note_given(restored);
      const RestoreAllowance::Offsets* dollars = restore.dollars(restored);
      if (dollars == nullptr) continue;
      EXPECT_EQ(*dollars, every_dollar(restored));
    }
  }
  EXPECT_GT(changed_in_place, 0u);  // the reference resolution works in place on some sample
}
