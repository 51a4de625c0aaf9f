#pragma once
// Every text the station window shows, once for both toolkits (UTF-8).
#include <string>

#include "app/station/station.h"
#include "platform/dialogs.h"

namespace velsa::app::station {

// The item that opens the station window, beside the about item.
inline constexpr const char* kStationMenuItem = "Станция…";
inline constexpr const char* kStationCaption = "Станция";

// The options.
inline constexpr const char* kTemplateLabel = "Шаблон настроек:";
inline constexpr const char* kTemplateBrowse = "Выбрать…";
inline constexpr const char* kReportLabel = "Отчёт (CSV):";
inline constexpr const char* kReportBrowse = "Выбрать…";
inline constexpr const char* kFirmwareOption = "Обновить прошивку";
inline constexpr const char* kSoundOption = "Обновить звук";
inline constexpr const char* kForceOption = "Даже если версия не старше";
inline constexpr const char* kAgainOption = "Повторно для уже готовых";
inline constexpr const char* kJobsLabel = "Одновременно (0 — все):";
inline constexpr const char* kPortsLabel = "Порты (пусто — все):";
inline constexpr const char* kStartButton = "Старт";
inline constexpr const char* kStopButton = "Стоп";

// The table's columns, in order.
inline constexpr const char* kColumnPort = "Порт";
inline constexpr const char* kColumnSerial = "Серийный номер";
inline constexpr const char* kColumnStep = "Шаг";
inline constexpr const char* kColumnProgress = "Ход";
inline constexpr const char* kColumnResult = "Результат";
inline constexpr int kColumnCount = 5;
inline const char* columnCaption(int column) {
    static const char* const captions[kColumnCount] = {kColumnPort, kColumnSerial, kColumnStep,
                                                       kColumnProgress, kColumnResult};
    return column >= 0 && column < kColumnCount ? captions[column] : "";
}

// The file questions.
inline platform::FileRequest templateRequest() {
    return {"текстовые файлы настроек | *.txt", "txt", {}};
}
inline platform::FileRequest reportRequest() {
    return {"отчёт CSV | *.csv", "csv", {}};
}

// A step and a result as the table shows them.
inline const char* stepCaption(Step step) {
    switch (step) {
    case Step::Identify:
        return "опознание";
    case Step::Backup:
        return "резервная копия";
    case Step::Firmware:
        return "прошивка";
    case Step::Sound:
        return "звук";
    case Step::Settings:
        return "настройки";
    case Step::Verify:
        return "проверка";
    }
    return "";
}
inline const char* resultCaption(Result result) {
    switch (result) {
    case Result::Done:
        return "готово";
    case Result::AlreadyDone:
        return "уже готово";
    case Result::Failed:
        return "ошибка";
    }
    return "";
}

// The status line under the table: "готово: N, ошибок: N, уже готовых: N".
inline std::string summaryText(const StationSummary& s) {
    return "готово: " + std::to_string(s.done) + ", ошибок: " + std::to_string(s.failed) +
           ", уже готовых: " + std::to_string(s.alreadyDone);
}
inline constexpr const char* kStoppingText = "Остановка: новые устройства не берутся, начатые обновления "
                                             "доводятся до конца. Повторный «Стоп» прервёт их.";

} // namespace velsa::app::station
