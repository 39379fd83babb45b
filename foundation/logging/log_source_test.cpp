/*
 * Checks how a LogSource builds its tag and when that tag reaches the output. The sources share
 * one static component, since a source keeps just a pointer to it and the component must outlive
 * them. Tests that write lines set the level first and then read the fixture's recording sink.
 */
#include "foundation/logging/log_source.h"

#include <gtest/gtest.h>

#include "foundation/logging/testing/log_test_fixture.h"

namespace tarvex::foundation {
namespace {

const LogComponent& SourceComponent() {
  static const LogComponent component("SourceComponent");
  return component;
}

struct Owner {
  int value = 0;
};

TEST_F(LogFixture, TagNamesOwnerTypeOrPlaceholder) {
  Owner owner;
  LogSource withOwner = LogSource::For(SourceComponent(), &owner);
  // The hash comes from the object's address and differs between runs, so the test checks the
  // start and the end of the tag.
  EXPECT_EQ(withOwner.Tag().rfind("Owner#", 0), 0u) << withOwner.Tag();
  EXPECT_EQ(withOwner.Tag().substr(withOwner.Tag().size() - 2), ": ");

  LogSource noOwner = LogSource::For<Owner>(SourceComponent(), nullptr);
  EXPECT_EQ(noOwner.Tag(), "<none>#0: ");

}

// Every tag gets its separator here, so a named owner's lines never run into their text.
TEST_F(LogFixture, NamedTagsGetTheSeparatorInOnePlace) {
  LogSource named(SourceComponent(), std::string("SampleHandler"));
  EXPECT_EQ(named.Tag(), "SampleHandler: ");
  LogSource renamed(SourceComponent(), std::string("first"));
  renamed.SetTag("ViewerSession 7");
  EXPECT_EQ(renamed.Tag(), "ViewerSession 7: ");
  // An empty tag stays empty and gets no separator, so "bare" below is written unchanged.
  LogSource untagged(SourceComponent(), std::string());
  EXPECT_EQ(untagged.Tag(), "");

  Log::SetLevel(4);
  named.Info("Broadcast started");
  untagged.Info("bare");
  EXPECT_EQ(sink_->Texts(), (std::vector<std::string>{"SampleHandler: Broadcast started", "bare"}));
}

TEST_F(LogFixture, SourcePutsTagInFrontOfWrittenLinesOnly) {
  LogSource source(SourceComponent(), std::string("T"));
  Log::SetLevel(4);
  Log::SetCategoryMask(0x2000);
  source.Trace(0x2000, "record {0}", 7);
  source.Trace(0x100, "dropped");
  // Error ignores its category argument: 0x100 is outside the mask, yet the line is written.
  source.Error(0x100, "error {0}", "x");
  source.InfoCategory(0x2000, "info");
  const uint8_t bytes[] = {0xAA};
  // HexDump goes directly to the component, so its two lines carry no tag. The count of -1 here
  // covers the one byte given.
  source.HexDump(0x2000, "dump", bytes, 0, -1);

  EXPECT_EQ(sink_->Texts(),
            (std::vector<std::string>{"T: record 7", "T: error x", "T: info", "dump (1 bytes)", "AA "}));
  EXPECT_EQ(sink_->Lines()[0].component, "SourceComponent");
}

}  // namespace
}  // namespace tarvex::foundation
