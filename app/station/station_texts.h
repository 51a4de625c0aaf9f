#pragma once
// Every text the station window shows, once for both toolkits (UTF-8).
#include <cstdint>
#include <string>

#include "app/station/station.h"
#include "platform/dialogs.h"
#include "platform/serial_handle.h"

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
inline constexpr const char* kPortsLabel = "Порты (пусто — все USB):";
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

// A failed run in the result cell: "ошибка: прошивка: нет ответа"; the step and the whole reason
// for the row's details.
inline std::string failedCell(Step step, const std::string& brief) {
    return std::string(resultCaption(Result::Failed)) + ": " + stepCaption(step) + ": " + brief;
}
inline std::string failedDetails(const std::string& port, Step step, const std::string& reason) {
    return port + ": ошибка на шаге «" + stepCaption(step) + "»: " + reason;
}

// The reasons of a failed run and the refusals of a start, in Russian; their English twins are the
// tool's words in station.cpp.
namespace ru {

inline constexpr const char* kUnplugged = "отключён";
inline constexpr const char* kStopped = "остановлено";
inline constexpr const char* kNoReply = "нет ответа";

// A negative result of the device object: whole, and its few words.
inline std::string deviceResult(int result, const std::string& port, int openError) {
    switch (result) {
    case -1:
        return "не удаётся открыть порт " + port +
               (openError != 0 ? ": " + platform::portOpenProblemRu(openError) : std::string());
    case -2:
        return "устройство на " + port + " не ответило вовремя";
    case -3:
        return "непонятный ответ устройства на " + port;
    case -4:
        return "запрос слишком длинный; на " + port + " ничего не отправлено";
    default:
        return "устройство на " + port + " не подтвердило (результат " + std::to_string(result) + ")";
    }
}
inline std::string deviceResultBrief(int result) {
    switch (result) {
    case -1:
        return "порт не открывается";
    case -2:
        return kNoReply;
    case -3:
        return "непонятный ответ";
    case -4:
        return "слишком длинный запрос";
    default:
        return "не подтверждено";
    }
}

// What was being asked when the device failed (the English words of station.cpp).
inline constexpr const char* kVersionRequest = "запрос версии";
inline constexpr const char* kReadingSettings = "чтение настроек";
inline constexpr const char* kUpdateNotBegun = "устройство не начало обновление";
inline constexpr const char* kWritingSettings = "запись настроек";
inline constexpr const char* kReadingBack = "повторное чтение настроек";

inline std::string backupNotWritten(const std::string& path, const std::string& why) {
    return "не удаётся записать в " + path + ": " + why;
}
inline constexpr const char* kBackupNotWrittenBrief = "копия не записана";
inline std::string anotherController(std::uint32_t got, const std::string& expected) {
    return "ответило другое устройство (серийный номер " + std::to_string(got) + " вместо " + expected + ")";
}
inline constexpr const char* kAnotherControllerBrief = "другое устройство";
inline constexpr const char* kStoppedBeforeUpdate = "остановлено до начала обновления";
inline std::string settingsTooLong(std::size_t size, std::size_t most) {
    return "текст настроек длиной " + std::to_string(size) + " байт, отправить можно не больше " +
           std::to_string(most);
}
inline constexpr const char* kSettingsTooLongBrief = "настройки слишком длинные";
inline std::string valueNotKept(const std::string& key, const std::string& written, const std::string& kept) {
    return key + ": записано «" + written + "», в устройстве «" + kept + "»";
}
inline constexpr const char* kValuesNotKeptBrief = "не сохранились";
inline std::string updateStopped(int sent, int count, bool firmware) {
    return "остановлено после " + std::to_string(sent) + " из " + std::to_string(count) +
           " фрагментов; устройство может остаться без " + (firmware ? "прошивки" : "звука");
}
inline std::string fragmentFailed(int number, int count, long long offset, const std::string& why) {
    return "фрагмент " + std::to_string(number) + " из " + std::to_string(count) + " (смещение " +
           std::to_string(offset) + "): " + why + "; обновление не завершено";
}
inline std::string commitNotConfirmed(const std::string& why) {
    return "устройство не подтвердило длину и CRC обновления (" + why + ")";
}
inline constexpr const char* kCommitNotConfirmedBrief = "CRC не подтверждён";

// The refusals of a start.
inline std::string notANumberOfRuns(const char* option, int n) {
    return std::string(option) + ": " + std::to_string(n) + " — не число запусков (1 или больше)";
}
inline std::string cannotRead(const std::string& file, const std::string& why) {
    return "не удаётся прочитать " + file + ": " + why;
}
inline std::string notSettingsText(const std::string& file, const std::string& why) {
    return file + ": это не файл настроек (" + why + ")";
}
inline std::string descriptionNotLoaded(const std::string& why) {
    return "не загружено описание параметров: " + why;
}
inline std::string noKeyValueLine(const std::string& where, const std::string& text) {
    return where + "«" + text + "» — не строка вида КЛЮЧ=ЗНАЧЕНИЕ";
}
inline std::string unknownKey(const std::string& where, const std::string& key) {
    return where + key + ": неизвестный ключ";
}
inline std::string templateSetsNothing(const std::string& file) {
    return file + ": нет ни одной строки КЛЮЧ=ЗНАЧЕНИЕ, шаблон ничего не задаёт";
}
inline std::string badFirmwareImage(const std::string& why) {
    return "образ прошивки не подходит: " + why;
}
inline std::string badSoundImage(const std::string& why) {
    return "звуковые данные не подходят: " + why;
}
inline constexpr const char* kNoBackupFolder =
    "нет папки для резервных копий настроек (домашняя папка неизвестна)";
inline std::string reportNotWritten(const std::string& file, const std::string& why) {
    return "не удаётся записать отчёт " + file + ": " + why;
}
inline std::string reportNotAppended(const std::string& file, const std::string& why) {
    return "Не удалось дописать отчёт " + file + ": " + why;
}
inline constexpr const char* kAlreadyStarted = "станция уже запущена";

} // namespace ru

} // namespace velsa::app::station
