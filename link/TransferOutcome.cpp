#include "TransferOutcome.h"

#include "zq645.h"

LinkOutcome OutcomeOfResult(int32_t result)
{
    switch (result) {
    case ZQ645_RESULT_COMPLETE:
        return LinkOutcome::Complete;
    case ZQ645_RESULT_SHORT:
        return LinkOutcome::Short;
    case ZQ645_RESULT_STALL:
        return LinkOutcome::Stalled;
    case ZQ645_RESULT_OVERFLOW:
        return LinkOutcome::Overflow;
    case ZQ645_RESULT_NO_DEVICE:
        return LinkOutcome::DeviceGone;
    case ZQ645_RESULT_ABORTED:
        return LinkOutcome::Aborted;
    case ZQ645_RESULT_NO_ENDPOINT:
        return LinkOutcome::NoEndpoint;
    default:
        return LinkOutcome::Other;
    }
}
