#include <string>

#include "device/device.h"
#include "platform/dialogs.h"
#include "platform/port_catalogue.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"
#include "platform/text_codec.h"

using velsa::platform::Buttons;

bool B220_Device::findDevice(const void* owner) {
    return findDeviceAmong(velsa::platform::scanCandidates(), owner, nullptr);
}

bool B220_Device::findDeviceAmong(const std::vector<std::string>& candidates, const void* owner,
                                  FoundDevice* found, bool announce) {
    // A port held open from an earlier operation would answer in every candidate's place.
    port->close();
    const std::string previous = port->name();
    bool renamed = false;
    for (const std::string& candidate : candidates) {
        if (!velsa::platform::probeSerialPort(velsa::platform::devicePathFor(candidate)))
            continue;
        setPortName(candidate);
        renamed = true;
        std::uint32_t serial = 0;
        if (readIdInfo(serial) < 0)
            continue;
        std::string text;
        if (readVersion(text) < 0)
            continue;

        VersionRecord record;
        parseVersionInfo(record, text);
        if (announce) {
            const std::string box = "Порт:\t" + candidate + "\n" + "Тип:\t" +
                                    velsa::platform::cp1251ToUtf8(record.type) + "\n" + "Версия:\t" +
                                    velsa::platform::cp1251ToUtf8(record.version) + "\n" + "Номер:\t" +
                                    std::to_string(serial) + "\n";
            velsa::platform::dialogs().show(box, "Устройство найдено", Buttons::Ok, owner);
        }
        const bool stored = velsa::platform::PortStore::writePort(candidate);
        if (found)
            *found = FoundDevice{candidate, record.type, record.version, serial, stored};
        return true;
    }
    // The caller keeps showing its old port; the device must keep using it too.
    if (renamed)
        setPortName(previous);
    if (announce)
        velsa::platform::dialogs().show("Устройство не найдено", "Внимание", Buttons::Ok, owner);
    return false;
}
