// What the simulated module does for the configuration's tests: index 255 names its first
// interface, its interface entry's second field is settable, and a save takes a factory default
// and a new static address into effect.
#include "config_fixture.h"

using testnet::InsideAddress;
using testnet::Ipv4;

namespace {

// Each test adds its own module and reads the result in two ways: through the dsc_ calls on a
// handle, and directly from the simulator's copy of the module.
class SimConfigTest : public ConfigFixture {
 protected:
  // Uses EXPECT because ASSERT needs a void function, so row 0 is read even when the count is
  // wrong. Call it again after a module has moved, to get a handle for the new address.
  DeviceHandle FindOne() {
    Search();
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    return manager_->RecordOfRow(0).handle;
  }
};

TEST_F(SimConfigTest, Index255NamesTheFirstInterfaceAndTheEntryFieldIsSettable) {
  const int m = AddModule(SettingsModule{}.set(&SettingsModule::address, InsideAddress(0)));
  sim_->UpdateModule(m, [](modsim::Module& module) {
    // The two bytes differ and neither is zero, so a value cut to one byte (0x02) or swapped
    // (0x0201) would fail the check below.
    module.config.settings.interfaces[kIfIndex].entry_field = 0x0102;
  });
  const DeviceHandle h = FindOne();
  uint32_t netmask = 0;
  EXPECT_EQ(dsc_GetNetmask(h, 255, &netmask), DSC_OK);
  EXPECT_EQ(netmask, Ipv4(255, 255, 0, 0));
  IfConfigEntry entry{};
  int count = 0;
  ASSERT_EQ(dsc_GetIfConfig(h, 1, &count, &entry), DSC_OK);
  EXPECT_EQ(entry.if_index, kIfIndex);
  EXPECT_EQ(entry.passed_through, 0x0102);
  ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
  EXPECT_EQ(dsc_SetGateway(h, 255, Ipv4(10, 77, 0, 254)), DSC_OK);
  dsc_Logout(h);
  // One entry is left, so the gateway set through 255 went into the entry at kIfIndex and made no
  // second one under the key 255.
  EXPECT_EQ(sim_->GetModule(m).config.settings.interfaces.size(), 1u);
  EXPECT_EQ(sim_->GetModule(m).config.settings.interfaces.at(kIfIndex).gateway,
            Ipv4(10, 77, 0, 254));
}

TEST_F(SimConfigTest, ASaveMovesToANewStaticAddressAndTakesAFactoryDefault) {
  const int m = AddModule(SettingsModule{}.set(&SettingsModule::address, InsideAddress(0)));
  const DeviceHandle h = FindOne();
  ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
  EXPECT_EQ(dsc_SetName(h, "Renamed"), DSC_OK);
  EXPECT_EQ(dsc_SetIP(h, kIfIndex, InsideAddress(7)), DSC_OK);
  EXPECT_EQ(sim_->GetModule(m).config.address, InsideAddress(0)) << "not before the save";
  EXPECT_EQ(dsc_SaveAndRestart(h), DSC_OK);
  dsc_Logout(h);
  EXPECT_EQ(sim_->GetModule(m).config.address, InsideAddress(7));
  EXPECT_EQ(sim_->GetModule(m).config.settings.name, "Renamed");

  // The first save moved the module from InsideAddress(0) to InsideAddress(7), so it is searched
  // for again and the rest goes through the new handle.
  const DeviceHandle moved = FindOne();
  EXPECT_EQ(manager_->RecordOfRow(0).info.reply_address, InsideAddress(7));
  ASSERT_EQ(dsc_Login(moved, ""), DSC_OK);
  EXPECT_EQ(dsc_SetToFactoryDefault(moved), DSC_OK);
  EXPECT_EQ(sim_->GetModule(m).config.settings.name, "Renamed") << "not before the save";
  EXPECT_EQ(dsc_SaveAndRestart(moved), DSC_OK);
  dsc_Logout(moved);
  const modsim::Module after = sim_->GetModule(m);
  EXPECT_EQ(after.config.settings.name, "Alpha");
  EXPECT_EQ(after.config.address, InsideAddress(0)) << "its first address is static again";
  // One for each dsc_SaveAndRestart: the factory default brings back name and address but does not
  // reset this count.
  EXPECT_EQ(after.config.settings.saves, 2);
}

}  // namespace
