#include "app/station/station.h"

namespace velsa::app::station {

std::string reportHeader() {
    return "time,port,serial,type,version_before,version_after,firmware,sound,settings,result,step,reason,"
           "seconds,"
           "backup\r\n";
}

std::string reportLine(const RunRecord&) {
    return {};
}

} // namespace velsa::app::station
