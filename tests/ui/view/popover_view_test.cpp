// The credit-estimate popover: its size and place under the information
// button, and each way it closes.
#include <gtest/gtest.h>

namespace tq {
namespace {}  // namespace
}  // namespace tq
