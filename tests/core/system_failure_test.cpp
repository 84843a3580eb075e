// The one failure value of the seam: worded only when printed, so that it
// is raised without memory; named by the caller, or by its subject; and
// the programs' own failures, worded alike everywhere.
#include "core/system_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_refusal.h"
#include "core/failures.h"
#include "failure_message.h"

namespace dolmer {
namespace {

// Words each code as "text CODE", counting how often it is asked.
class CountingWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t code) const override {
    ++asked;
    return "text " + std::to_string(code);
  }
  mutable int asked = 0;
};

TEST(SystemFailure, IsRaisedCaughtAndMovedToTheOtherSideWithoutMemory) {
  const CountingWording wording;
  bool caught = false;
  {
    const testing::AllocationRefusal refusal(1);
    try {
      throw SystemFailure(FailureKind::kNoSpace, 28, wording).onSide(FailureSide::kSource);
    } catch (const SystemFailure& failure) {
      caught = failure.kind() == FailureKind::kNoSpace && failure.side() == FailureSide::kSource &&
               failure.code() == 28;
    }
    EXPECT_FALSE(refusal.refused()) << "memory was asked for before the failure was printed";
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(wording.asked, 0) << "worded before anyone printed it";
}

TEST(SystemFailure, IsWordedWhenPrintedByItsWording) {
  const CountingWording wording;
  const SystemFailure failure(FailureKind::kOther, 5, wording);
  EXPECT_EQ(failure.side(), FailureSide::kTarget) << "a call's own file unless said otherwise";
  EXPECT_EQ(failure.text(), "text 5");
  EXPECT_EQ(failure.text(), "text 5");
  EXPECT_EQ(wording.asked, 2);
  EXPECT_TRUE(failure.subject().empty());
}

TEST(FileFailure, NamesTheCallersFileUnlessTheFailureHasASubject) {
  const CountingWording wording;
  EXPECT_EQ(fileFailure("c.bin", SystemFailure(FailureKind::kRefused, 13, wording)).message(),
            "c.bin: text 13");
  const SystemFailure ofAttribute(FailureKind::kOther, 95, wording, "security.selinux");
  EXPECT_EQ(fileFailure("c.bin", ofAttribute).message(), "security.selinux: text 95");
  EXPECT_EQ(ofAttribute.onSide(FailureSide::kSource).subject(), "security.selinux");
}

TEST(AboutFile, GivesTheCallsResultOrItsFailureAsTheFilesFailure) {
  const CountingWording wording;
  EXPECT_EQ(aboutFile("c.bin", [] { return 42; }), 42);
  EXPECT_EQ(testing::messageOf<FileException>([&] {
              aboutFile("c.bin",
                        [&]() -> int { throw SystemFailure(FailureKind::kMissing, 2, wording); });
            }),
            "c.bin: text 2");
  // Failures of other kinds are no failures of the seam: they pass.
  EXPECT_THROW(aboutFile("c.bin", [] { throw WriteException(); }), WriteException);
}

struct OwnCase {
  const char* name;
  SystemFailure failure;
  FailureKind kind;
  const char* text;
};

TEST(OwnFailure, IsWordedTheSameEverywhere) {
  const std::vector<OwnCase> cases = {
      {"not regular", ownFailure(OwnReason::kNotRegular), FailureKind::kNotRegular,
       "not a regular file"},
      {"shrank", ownFailure(OwnReason::kShrank), FailureKind::kOther,
       "file shrank while being read"},
      {"replaced", ownFailure(OwnReason::kReplacedMeanwhile), FailureKind::kInUse,
       "it was replaced while being packed"},
      {"created", ownFailure(OwnReason::kCreatedMeanwhile), FailureKind::kInUse,
       "it was created while being packed"},
      {"empty name", ownFailure(OwnReason::kEmptyName), FailureKind::kBadName,
       "an empty name names no file"},
      {"container itself", ownFailure(OwnReason::kContainerItself), FailureKind::kRefused,
       "the container itself"},
      {"not a stream", ownFailure(OwnReason::kNotAStream), FailureKind::kNotRegular,
       "not a regular file, a pipe or a character device"},
      {"foreign link", foreignLinkFailure(65534), FailureKind::kRefused,
       "a link owned by another user (65534) is not followed"},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.kind(), c.kind);
    EXPECT_EQ(c.failure.text(), c.text);
  }
}

}  // namespace
}  // namespace dolmer
