/*
 * Runs one module search on its own thread, from the broadcast or single-address request to the
 * finished records. The library calls back for each answer through a plain function, which finds
 * the running object in a global pointer and lets it stage the answer. Once the library returns,
 * the staged records are attached and queried one by one, and those that pass are handed over
 * together on the UI thread. Stop ends the search but keeps what was staged, while Terminate also
 * ends the queries and the hand-over.
 */
#include "broadcast_thrd.h"

#include <chrono>
#include <cstring>

#include "shared/device_error.h"
#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "ui/message.h"
#include "ui/ui_thread.h"

namespace {

// The library's SearchProc carries no context: one search runs at a time, and this is it.
std::atomic<BroadcastThrd*> g_search{nullptr};

// Interface argument of the address queries for a module with one interface; larger modules are
// queried by if_index.
constexpr int kAllInterfaces = 255;

void CopyText(char (&to)[16], const QString& text) {
  std::memset(to, 0, sizeof to);
  QByteArray bytes = text.toLatin1().left(sizeof to - 1);
  std::memcpy(to, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Sizes the record's arrays from its model's row.
void Prepare(DeviceRecord& r, const ModelRow& model) {
  std::strncpy(r.model_name, model.model_name, sizeof r.model_name - 1);
  r.fail = 0;
  std::memset(r.password, 0, sizeof r.password);
  r.ether_interfaces = static_cast<int>(model.ether_interfaces);
  r.serial_ports = static_cast<int>(model.serial_ports);
  // Sized before the first query because QueryDevice passes pointers into these arrays and indexes
  // them by interface and by port.
  r.addresses.assign(r.ether_interfaces, IfAddressRow{});
  r.interfaces.assign(r.ether_interfaces, IfConfigEntry{});
  r.ip_report.assign(r.ether_interfaces, IPLocation{});
  r.serial.assign(r.serial_ports, SerialIOCtl{});
  r.fifo.assign(r.serial_ports, 0);
  r.serial_interfaces.assign(r.serial_ports, 0);
  r.ppp_dial_out.assign(r.serial_ports, {});
  r.ppp_records.assign(r.serial_ports, {});
  r.ppp_auth.assign(kPppAuthTableSize, 0);
}

}  // namespace

int SearchReplyProc(const DSINFO* rec) {
  BroadcastThrd* search = g_search.load();
  return search != nullptr ? search->OnReply(rec) : 0;
}

// thread_ is the last member declared, so the references and flags that QueryFoundDevices uses are
// ready before the thread starts.
BroadcastThrd::BroadcastThrd(ui::UiInvoker& ui, SearchClient client, std::optional<uint32_t> target,
                             const std::atomic<bool>& stop, std::atomic<bool>& restart,
                             std::atomic<bool>& done)
    : ui_(ui),
      client_(std::move(client)),
      target_(target),
      stop_(stop),
      restart_(restart),
      done_(done),
      thread_([this] { QueryFoundDevices(); }) {}

BroadcastThrd::~BroadcastThrd() {
  // The flag goes up before the join, as the thread would otherwise carry on through its remaining
  // modules while the destructor waits.
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void BroadcastThrd::Report(const DeviceRecord& r, const char* prefix, int code) {
  ui_.RunBlocking([&] { ShowDeviceError(nullptr, r.info.reply_address, prefix, code); });
}

void BroadcastThrd::Message(const char* text) {
  ui_.RunBlocking([&] { ui::ShowMessage(nullptr, text, "Error", ui::Icon::Warning); });
}

// Returning 1 lets the search go on and 0 ends it. Unknown models and excluded products are passed
// over with 1, so one foreign answer does not end the search.
int BroadcastThrd::OnReply(const DSINFO* rec) {
  if (Stopping()) return 0;
  if (rec == nullptr) return 1;  // end of a round
  const ModelRow* model = FindModel(rec->model_id);
  // Answers beyond the tables' size are ignored; the search goes on for the rounds it was given.
  if (model == nullptr || IsExcludedProduct(rec->ap_id) ||
      static_cast<int>(staged_.size()) >= kMaxDevices)
    return 1;
  DeviceRecord& r = staged_.emplace_back();
  r.info = *rec;
  r.programmable = (rec->model_id & kProgrammableBit) != 0;
  ui_.RunBlocking([&] { client_.add_found(r); });
  return Stopping() ? 0 : 1;
}

void BroadcastThrd::QueryFoundDevices() {
  staged_.clear();
  dsc_SetSearchOpt(1000, 2);
  ui_.RunBlocking([&] { client_.clear_found(); });

  // exchange takes the flag down as it reads it, so one restart delays one broadcast. A search by
  // address skips the test and leaves the flag for a later broadcast.
  if (!target_ && restart_.exchange(false)) std::this_thread::sleep_for(std::chrono::seconds(1));
  g_search = this;
  const int result = dsc_EnumSearch(target_.value_or(0xFFFFFFFFu), SearchReplyProc);
  g_search = nullptr;

  std::vector<DeviceRecord> passed;
  if (result == DSC_ERR_SOCKET) {
    Message("Network connection fail.");
  } else if (result == DSC_ERR_TIMEOUT) {
    Message("Specified device not found.");
  } else {
    // 1, or -4 after Stop: what was staged is queried and listed.
    for (DeviceRecord& r : staged_) {
      // Only Terminate breaks off here; after Stop the modules already staged are still queried.
      if (terminated_) break;
      if (QueryDevice(r)) passed.push_back(std::move(r));
    }
    // Records that do not reach the list keep no handle.
    const bool listed =
        !terminated_ && ui_.RunBlocking([&] { client_.add_devices(std::move(passed)); });
    // When terminated_ skips the hand-over, passed still owns its records, and their handles are
    // released here.
    if (!listed)
      for (const DeviceRecord& r : passed) dsc_Detach(r.handle);
  }
  staged_.clear();
  done_ = true;
}

// Queries run in a fixed order: basic data first, then addresses, then serial ports. A failed
// query is reported at once and marks the record through r.fail, which the end of the method turns
// into a detach and false.
bool BroadcastThrd::QueryDevice(DeviceRecord& r) {
  const ModelRow* model = FindModel(r.info.model_id);
  if (model == nullptr) return false;
  Prepare(r, *model);
  int rc = dsc_Attach(&r.info, &r.handle);
  if (rc != DSC_OK) {
    r.handle = -1;
    Report(r, "Attach fail! Error code:", rc);
    return false;
  }
  // One step of the queries: false after a failure, which is reported.
  auto ok = [&](int result, const char* prefix) {
    if (result == DSC_OK) return true;
    Report(r, prefix, result);
    r.fail = 1;
    return false;
  };
  bool done = true;
  if (r.programmable) {
    done = ok(dsc_GetAPInfo(r.handle, &r.ap_info), "Get AP information fail! Error code:") &&
           ok(dsc_GetEnvironmentMode(r.handle, &r.environment_mode),
              "Get environment mode fail! Error code:");
  }
  int count = 0;
  done =
      done &&
      ok(dsc_GetIfConfig(r.handle, r.ether_interfaces, &count, r.interfaces.data()),
         "Get IfConfig fail! Error code:") &&
      ok(dsc_GetKernelInfo(r.handle, &r.kernel_info), "Get kernel information fail! Error code:") &&
      ok(dsc_GetName(r.handle, r.module_name), "Get server name fail! Error code:");
  r.module_name[sizeof r.module_name - 1] = '\0';
  if (done && r.ether_interfaces == 1 && !terminated_) {
    IfAddressRow& a = r.addresses[0];
    if (ok(dsc_GetIP(r.handle, kAllInterfaces, &a.address), "Get IP address fail! Error code:")) {
      CopyText(a.address_text, DottedText(a.address));
      if (ok(dsc_GetNetmask(r.handle, kAllInterfaces, &a.netmask),
             "Get netmask fail! Error code:")) {
        CopyText(a.netmask_text, DottedText(a.netmask));
        if (ok(dsc_GetIPConfig(r.handle, kAllInterfaces, &a.ip_config),
               "Get IPConfig fail! Error code:") &&
            ok(dsc_GetGateway(r.handle, kAllInterfaces, &a.gateway),
               "Get gateway fail! Error code:")) {
          // Here a gateway of 0 gives an empty text; the loop for several interfaces writes it as
          // a dotted address.
          CopyText(a.gateway_text, a.gateway == 0 ? QString() : DottedText(a.gateway));
          ok(dsc_GetIPLocation(r.handle, kAllInterfaces, &r.ip_report[0]),
             "Get IP location fail! Error code:");
        }
      }
    }
  } else if (done && !terminated_) {
    // Addresses come from the GetIfConfig table already read, so two calls per interface remain.
    for (int i = 0; i < r.ether_interfaces && !terminated_; ++i) {
      const IfConfigEntry& e = r.interfaces[i];
      IfAddressRow& a = r.addresses[i];
      a.address = e.ip;
      a.netmask = e.netmask;
      a.gateway = e.gateway;
      CopyText(a.address_text, DottedText(a.address));
      CopyText(a.netmask_text, DottedText(a.netmask));
      CopyText(a.gateway_text, DottedText(a.gateway));
      if (ok(dsc_GetIPConfig(r.handle, e.if_index, &a.ip_config), "Get IPConfig fail! Error code:"))
        ok(dsc_GetIPLocation(r.handle, e.if_index, &r.ip_report[i]),
           "Get IP location fail! Error code:");
    }
  }
  // A one-interface module stops at its first failure; the interface loop of a larger one does not.
  if (done && (r.ether_interfaces != 1 || !r.fail) && !terminated_) {
    // The library counts ports from 1 and the arrays from 0, so port 1 fills serial[0].
    for (int p = 1; p <= r.serial_ports && !terminated_; ++p) {
      ok(dsc_GetSerialIOCtl(r.handle, p, 1, &r.serial[p - 1]),
         "Get serial IOCtl fail! Error code:") &&
          ok(dsc_GetSerialFIFO(r.handle, p, 1, &r.fifo[p - 1]),
             "Get serial FIFO fail! Error code:") &&
          ok(dsc_GetSerialInterface(r.handle, p, 1, &r.serial_interfaces[p - 1]),
             "Get serial interface fail! Error code:");
    }
  }
  if (r.fail || terminated_) {
    // Nothing refers to the handle of a module that is left out; the slot is released.
    dsc_Detach(r.handle);
    r.handle = -1;
    return false;
  }
  return true;
}
