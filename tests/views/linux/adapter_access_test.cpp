// Access on Linux depends on the adapter's node, not on the user being root: the badge says
// whether the node opens, and the line says how to get access on this machine.
#include "app/linux/linux_machine.hpp"

#include "views/page_model.hpp"

using namespace kelmora;

TEST(AdapterAccess, AnUnreadableNodeGetsTheLineAndTheBadge) {
    LinuxFlow flow;
    flow.machine.may_open = false;
    flow.machine.plug("2-1", chip_with(synthetic_image()));
    // As installed by the package, run as a user.
    LinuxSystem system = flow.machine.system();
    system.udev_rule = "/usr/share/doc/kelmora/70-kelmora.rules";
    system.root_backups = "/root/.local/share/kelmora/backups";
    flow.state.platform = linux_platform(system);

    on_window_created(flow.state);
    for (int i = 0; i < 3 && !flow.state.job; ++i) flow.poll();
    flow.finish_job();
    std::string node = (flow.machine.dev_root / "bus/usb/002/005").string();
    EXPECT_EQ(flow.state.error,
              "No access to the adapter's USB device " + node +
                  ". Install the udev rule /usr/share/doc/kelmora/70-kelmora.rules: sudo cp "
                  "/usr/share/doc/kelmora/70-kelmora.rules /etc/udev/rules.d/ && sudo udevadm control --reload-rules, "
                  "then plug the adapter in again. Or run kelmora as root, which keeps its backups in "
                  "/root/.local/share/kelmora/backups.");
    flow.poll();
    EXPECT_EQ(flow.state.error.has_value(), true) << "the line stays";
    auto badge = access_badge(flow.state);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, "No adapter access");
    EXPECT_EQ(badge->colour, kRed);
    auto button = reread_button(flow.state);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->prompt, kFailedReadPrompt);

    flow.machine.may_open = true;
    flow.machine.unplug("2-1");
    flow.poll();
    EXPECT_FALSE(access_badge(flow.state)) << "no adapter to ask about";
    flow.machine.plug("2-1", chip_with(synthetic_image()));
    flow.poll();
    badge = access_badge(flow.state);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, "Adapter access");
}
