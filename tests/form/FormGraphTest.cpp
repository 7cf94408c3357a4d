/*
 * Checks the registry that stores forms under their first id and hands out weak pointers to them.
 * A clash of ids is settled by drawing a new one, with a warning on std::cout that the test
 * captures.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "FormTestUtil.h"
#include "form/FormGraph.h"

namespace {

TEST(FormGraph, CollisionDrawsANewKey) {
  FormGraph graph;
  Form first("a");
  Form second("b");
  second.uuid[0] = first.uuid[0];
  auto stored_first = graph.AddForm(first);

  vlt::test::CaptureOutput captured(std::cout);
  // The explicit reference argument makes AddForm work on the caller's object, so the re-drawn id
  // shows up in `second` itself.
  auto stored_second = graph.AddForm<Form&>(second);
  const std::string text = captured.Finish();

  EXPECT_NE(second.uuid[0], first.uuid[0]);
  EXPECT_EQ(graph.forms.size(), 2u);
  EXPECT_EQ(graph.ReturnForm(second.uuid[0]), stored_second.lock());
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(text.rfind("WARNING: key already exists: " + std::to_string(first.uuid[0]) + "\n", 0),
            0u);
  EXPECT_NE(text.find("existing key: TYPE: a\n"), std::string::npos);
  EXPECT_NE(text.find("trying again with: TYPE: b\n"), std::string::npos);
  EXPECT_FALSE(stored_first.expired());

  // By value (explicitly or deduced) the registry re-draws the id of its own copy only.
  Form third("c");
  third.uuid[0] = first.uuid[0];
  const unsigned long long kept = third.uuid[0];
  vlt::test::CaptureOutput quiet(std::cout);
  auto stored_third = graph.AddForm<Form>(third);
  auto stored_fourth = graph.AddForm(third);
  quiet.Finish();
  EXPECT_EQ(third.uuid[0], kept);
  EXPECT_NE(stored_third.lock()->uuid[0], kept);
  EXPECT_NE(stored_fourth.lock()->uuid[0], kept);
  EXPECT_EQ(graph.forms.size(), 4u);
}

TEST(FormGraph, DeleteReleasesAndEmptyUuidGetsOne) {
  FormGraph graph;
  auto weak = graph.AddForm(Form("a"));
  const auto key = weak.lock()->uuid[0];
  graph.DeleteByKey(key);
  // The graph held the last owning pointer, so removing the entry destroys the form.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(graph.ReturnForm(key));
  // Deleting a key that is no longer there must be harmless.
  graph.DeleteByKey(key);

  Form no_id("n");
  // Without any id there is no first entry to use as the key, so AddForm has to supply one.
  no_id.uuid.clear();
  auto stored = graph.AddForm(no_id);
  EXPECT_FALSE(stored.expired());
  const Form constant("c");
  EXPECT_FALSE(graph.AddForm(constant).expired());
}

}  // namespace
