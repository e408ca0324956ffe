#pragma once
// Every text the upload window shows of its own: the status bar's panels,
// the log's lines about the port, the line, the files and the scores, the
// progress line and the close question. The advice after an error of
// opening the device is the serial side's.
#include "platform/text/AnsiString.h"

#include <QString>

#include <cstdint>

enum TBaudRate : uint8_t;
enum TParity : uint8_t;
enum TDatabits : uint8_t;
enum TStopbits : uint8_t;
struct TUploadTally;

// The status bar's texts for a port's settings.
AnsiString BaudRateText(TBaudRate rate);
AnsiString LineFormatText(TParity parity, TDatabits databits, TStopbits stopbits);
// The name of a communications provider subtype.
AnsiString ProviderText(int32_t ProviderSubType);
// The summary's first line: how many listed files arrived (and how many of
// them held no score to offer) and how many did not.
AnsiString FileTallyText(const TUploadTally &t);
// The log's last line after an upload: how many scores were registered,
// failed, stayed unknown and were not sent.
AnsiString TallyText(const TUploadTally &t);

namespace LinkText {
// The window and its status bar.
QString WindowTitle();
// The panels of a closed port: device, speed, format, status.
QString NoDevice();
QString NoSpeed();
QString NoLineFormat();
QString Disconnected();
// The panels of the window before its first session.
QString FirstSpeed();
QString FirstLineFormat();
// The progress line: receiving, received whole, stopped.
QString Receiving(const QString &name, const QString &bytes);
QString ReceivedBytes(const QString &name, const QString &bytes);
QString ReceiveStopped(const QString &name, const QString &bytes);
// The close question.
AnsiString CloseQuestion();

// The port.
AnsiString NotConnected();
AnsiString NoPortChosen();
AnsiString NotOpened(const AnsiString &device, int32_t error);
AnsiString Opened(const AnsiString &device, const AnsiString &provider);
AnsiString NoLowLatency(const AnsiString &device, int32_t error);
AnsiString CommunicationError(int32_t errors);
AnsiString DeviceLost(const AnsiString &device);
AnsiString ReceiveError();
AnsiString SendError();
AnsiString LineTooLong(int32_t bytes);

// The sequence.
AnsiString AwaitingReply();
AnsiString NoReplyStatus();
AnsiString NoReply();
AnsiString Listing();
AnsiString NoScoreFileStatus();
AnsiString NoScoreFile();
AnsiString Processing(const AnsiString &name);
AnsiString DoneWithLosses();
AnsiString InputLost(int32_t times);
AnsiString DoneWithMissedFiles();
AnsiString Done();

// A file.
AnsiString FetchFailed();
AnsiString TooLarge(const AnsiString &name, int32_t bytes);
AnsiString ReceiveFailed();
AnsiString UnknownFormat(const AnsiString &name);
AnsiString NoScoreToRegister(const AnsiString &name, int32_t gameId);

// A score.
AnsiString Registered();
AnsiString RegistrationFailed();
AnsiString RegistrationUnknown();
AnsiString NotRegistered();
AnsiString Cause(const AnsiString &cause);
AnsiString CheckBeforeRetry();
} // namespace LinkText
