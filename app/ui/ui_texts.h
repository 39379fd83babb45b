#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::app {

// The pages' texts, by key, in the user's language (UiCulture, which follows the locale), falling back to
// English. Safe from any thread.
class UiTexts {
 public:
  enum Key : int32_t {
    kTitle = 1,
    kStoreCaption,
    kHostCaption,
    kIdle,
    kStarting,
    kViewer,
    kWaiting,
    kStopping,
    kErrorPrefix,
    kErrorHeading,
    kInitialCaption,
    kStartCaption,
    kStopCaption,
    kNoHost,
    kRequestPending,
    kNotice,
    kConfirmTitle,
    kConfirmMessage,  // {0} the host's address, {1} its scheme and port
    kConfirmAccept,
    kConfirmCancel,
    kMenuTitle,
    kMenuSharingSection,
    kMenuAboutSection,
    kEndpointsTitle,
    kPropertiesTitle,
    kInformationTitle,
    kLoggingTitle,
    kArrow,
    kQualityLabel,
    kOnOffLabel,
    kWaitTimeoutLabel,
    kIdleTimeoutLabel,
    kVersionPrefix,
    kFooterFirst,
    kFooterSecond,
    kMinutesSuffix,
    kNever,
    kAddEndpoint,
    kPreferredPrefix,
    kPreferredSuffix,
    kDetailSeparator,
    kEditAction,
    kDeleteAction,
    kDeleteTitle,
    kDeleteMessage,
    kDeleteAccept,
    kDeleteCancel,
    kEditTitle,
    kFormHeading,
    kAddressCaption,
    kSchemeCaption,
    kPortCaption,
    kStatusHeading,
    kNoEntry,
    kInProgress,
    kConnected,
    kNotConnected,
    kResultOpen,
    kResultClose,
    kGenericFailure,
    kLastSuccessPrefix,
    kLastAttemptPrefix,
    kTesting,
    kFiller,
    kErrorTitle,
    kAddressMessage,
    kPortMessage,
    kDismiss,
    kFailurePattern,
    kAcceptFailure,
    kDeclineFailure,
    kCancel,
    kSave,
    kChoiceHeading,
    kChoiceMessageCaption,
    kChoiceCodeCaption,
    kChoiceFingerprintCaption,
    kChoiceSubjectCaption,
    kChoiceIssuerCaption,
    kChoiceValidityCaption,
    kChoiceOption0,
    kChoiceOption1,
    kChoiceOption2,
    kChoiceOk,
    kLastKey = kChoiceOk,
  };

  static std::string Text(Key key);
  // Applies to every later lookup; none returns to the thread's culture.
  static void SetCulture(std::optional<std::string> culture);
};

}  // namespace tarvex::app
