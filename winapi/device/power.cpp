// Power: device power requirements that tests read back (the backlight), and power
// notifications written into the message queues that programs register. Every call is
// recorded in CallLog("power").
#include <msgqueue.h>
#include <pm.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "winapi/device/internal/phone_state.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/internal/msgqueue.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/text.h"
#include "winapi/kernel/testing.h"

namespace winapi::device {
namespace {

// Handles of requirements and registrations are kernel handles of these, so their numbers
// are never reused; what they stand for lives in the tables below.
class PowerRequirementObject : public KernelObject {};
class PowerNotificationObject : public KernelObject {};

struct Registration {
  std::shared_ptr<MsgQueue> queue;
  DWORD flags;
};

struct Power {
  std::mutex lock;
  std::map<HANDLE, test::PowerRequirementInfo> requirements;
  std::map<HANDLE, Registration> registrations;  // in the order made
};

Power& ThePower() {
  static Power* power = new Power;
  return *power;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

void ResetPowerServices() {
  std::map<HANDLE, test::PowerRequirementInfo> requirements;
  std::map<HANDLE, Registration> registrations;
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    requirements.swap(power.requirements);
    registrations.swap(power.registrations);
  }
  for (auto& [handle, info] : requirements) RemoveHandle(handle);
  for (auto& [handle, registration] : registrations) RemoveHandle(handle);
  test::ClearCallLog("power");
}

}  // namespace winapi::device

using namespace winapi;
using namespace winapi::device;

extern "C" {

HANDLE SetPowerRequirement(PVOID device, CEDEVICE_POWER_STATE state, ULONG device_flags,
                           PVOID system_state, ULONG state_flags) {
  if (!device || state < D0 || state > D4) {
    RecordCall("power", "SetPowerRequirement: bad arguments");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (device_flags != POWER_NAME || system_state || state_flags) {
    Unsupported("SetPowerRequirement other than by device name for every system state");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string name(static_cast<const char16_t*>(device));
  HANDLE handle = AddHandle(std::make_shared<PowerRequirementObject>());
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    power.requirements[handle] = {name, state};
  }
  RecordCall("power", "SetPowerRequirement " + Utf16ToUtf8(name) + " D" +
                          std::to_string(int(state)) + " " + Hex(device_flags));
  return handle;
}

DWORD ReleasePowerRequirement(HANDLE requirement) {
  std::u16string name;
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    auto found = power.requirements.find(requirement);
    if (found == power.requirements.end()) {
      RecordCall("power", "ReleasePowerRequirement: unknown handle");
      return ERROR_INVALID_HANDLE;
    }
    name = found->second.device;
    power.requirements.erase(found);
  }
  RemoveHandle(requirement);
  RecordCall("power", "ReleasePowerRequirement " + Utf16ToUtf8(name));
  return ERROR_SUCCESS;
}

BOOL PowerPolicyNotify(DWORD message, DWORD data) {
  RecordCall("power", "PowerPolicyNotify " + std::to_string(message) + " " + std::to_string(data));
  return TRUE;
}

void SystemIdleTimerReset(void) {
  winapi::test::CountIdleTimerReset();
  RecordCall("power", "SystemIdleTimerReset");
}

HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags) {
  std::shared_ptr<MsgQueue> target = MsgQueueOf(queue);
  if (!target || flags == 0) {
    RecordCall("power", "RequestPowerNotifications: bad arguments");
    SetLastError(target ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE handle = AddHandle(std::make_shared<PowerNotificationObject>());
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    power.registrations[handle] = {std::move(target), flags};
  }
  RecordCall("power", "RequestPowerNotifications " + Hex(flags));
  return handle;
}

DWORD StopPowerNotifications(HANDLE notifications) {
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    if (power.registrations.erase(notifications) == 0) {
      RecordCall("power", "StopPowerNotifications: unknown handle");
      return ERROR_INVALID_HANDLE;
    }
  }
  RemoveHandle(notifications);
  RecordCall("power", "StopPowerNotifications");
  return ERROR_SUCCESS;
}

}  // extern "C"

namespace winapi::test {

int PowerEvent(DWORD flags) {
  std::vector<std::shared_ptr<MsgQueue>> targets;
  {
    Power& power = ThePower();
    std::lock_guard<std::mutex> guard(power.lock);
    for (const auto& [handle, registration] : power.registrations)
      if (registration.flags & PBT_TRANSITION) targets.push_back(registration.queue);
  }
  POWER_BROADCAST broadcast{};
  broadcast.Message = PBT_TRANSITION;
  broadcast.Flags = flags;
  broadcast.Length = 0;
  int written = 0;
  for (const auto& queue : targets) {
    DWORD error = 0;
    // A full queue or one whose reader has gone loses the notice, as on the phone.
    if (PutMsgQueue(*queue, &broadcast, sizeof broadcast, 0, &error)) ++written;
  }
  RecordCall("power", "PowerEvent " + Hex(flags) + " to " + std::to_string(written) +
                          " queue(s)");
  return written;
}

std::vector<PowerRequirementInfo> PowerRequirements() {
  Power& power = ThePower();
  std::lock_guard<std::mutex> guard(power.lock);
  std::vector<PowerRequirementInfo> held;
  for (const auto& [handle, info] : power.requirements) held.push_back(info);
  return held;
}

CEDEVICE_POWER_STATE BacklightState() {
  CEDEVICE_POWER_STATE best = PwrDeviceUnspecified;
  for (const PowerRequirementInfo& info : PowerRequirements())
    if (EqualNoCase(info.device, u"BKL1:") && (best == PwrDeviceUnspecified || info.state < best))
      best = info.state;
  return best;
}

}  // namespace winapi::test
