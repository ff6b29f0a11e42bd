// One client's SCPI session: the bytes it sends in, the response lines out, and between
// them the parser (uScpiParser.h), the command tree of the bench LCR meters' command set
// over a TScpiInstrument (uScpiInstrument.h), the IEEE 488.2 common commands with the
// status registers, and the error queue. Window-free and socket-free: the server
// (uScpiServer.h) moves the bytes, the tests feed them directly.
//
// Contract:
//   - A program message ends at LF (a CR before it is dropped). Its units run in order;
//     the responses of its queries are joined by ';' into one line ended by LF, written
//     once the message has run.
//   - Header paths: a header with a leading ':' or the first of a message starts at the
//     root; a later one without the colon continues the path of the one before (its
//     nodes but the last), as SCPI has it; a common command neither uses nor changes it.
//   - Errors: a unit that cannot be run puts its error into the queue (at most
//     ErrorQueueLength entries; once full, the last one becomes -350 "Queue overflow") and
//     sets its class bit in the event status register; the message goes on with its next
//     unit. A query that fails answers nothing. A message whose units cannot be told apart
//     (a string left open) is refused whole with -102.
//   - A line longer than MaxLineLength bytes is -363 "Input buffer overrun": its bytes up to
//     the next LF are dropped, and the session goes on after it.
//   - Waiting: *WAI, *OPC? and a fetch after a trigger wait while the instrument is busy;
//     the units after them (and later messages) wait too, and the input they would need
//     stays in the session: Feed only stores it. OperationEnded() goes on. Waiting() tells
//     the server to stop reading until then.
//   - Nothing here reads or writes a file or runs a program.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/uScpiInstrument.h"
#include "remote/uScpiParser.h"

namespace EventStatus {
inline constexpr uint8_t OperationComplete = 1u << 0;
inline constexpr uint8_t RequestControl = 1u << 1;
inline constexpr uint8_t QueryError = 1u << 2;
inline constexpr uint8_t DeviceError = 1u << 3;
inline constexpr uint8_t ExecutionError = 1u << 4;
inline constexpr uint8_t CommandError = 1u << 5;
inline constexpr uint8_t UserRequest = 1u << 6;
inline constexpr uint8_t PowerOn = 1u << 7;
}  // namespace EventStatus

namespace StatusByte {
inline constexpr uint8_t ErrorAvailable = 1u << 2;
inline constexpr uint8_t MessageAvailable = 1u << 4;
inline constexpr uint8_t EventSummary = 1u << 5;
inline constexpr uint8_t MasterSummary = 1u << 6;
}  // namespace StatusByte

class TScpiSession {
 public:
  static constexpr std::size_t MaxLineLength = 64 * 1024;
  static constexpr std::size_t ErrorQueueLength = 10;

  explicit TScpiSession(TScpiInstrument& Instrument);
  ~TScpiSession();
  TScpiSession(const TScpiSession&) = delete;
  TScpiSession& operator=(const TScpiSession&) = delete;

  // Bytes from the client, in any pieces; runs every message they complete.
  void Feed(std::string_view Bytes);
  // The instrument's operation has ended: what waited for it runs.
  void OperationEnded();
  bool Waiting() const { return FWaiting; }
  // The response lines since the last call, each ended by LF.
  std::string TakeOutput();
  bool HasOutput() const { return !FOutput.empty(); }
  // Bytes stored that no message has used yet.
  std::size_t PendingInput() const { return FInput.size(); }

  // The error queue: put in an error (Detail joins its text after "; "), take the oldest
  // as SYSTem:ERRor? writes it ("-113,\"Undefined header\"", "+0,\"No error\"").
  void PushError(int Code, std::string_view Detail = {});
  std::string NextError();
  std::size_t ErrorCount() const { return FErrors.size(); }
  uint8_t EventStatusRegister() const { return FEventStatus; }
  uint8_t StatusByteRegister() const;

 private:
  struct TCall;
  using THandler = std::function<int(TCall&)>;
  struct TNode {
    std::string Name;
    bool Optional = false;
    // Takes a numeric suffix ("SPOT1"; 1 without one).
    bool Suffix = false;
  };
  struct TCommand {
    std::vector<TNode> Pattern;
    THandler Set;
    THandler Query;
  };

  void Define(std::string_view Pattern, THandler Set, THandler Query = {});
  void DefineTree();
  // The comparator's and the deviation's commands.
  void DefineComparator();
  // The vendor-specific commands (TARNel:...).
  void DefineExtension();
  void Run();
  // A unit's result: 0, an error, Wait (it runs again later) or Reported.
  static constexpr int Wait = 1;
  // An error that the unit has put into the queue itself, with its details.
  static constexpr int Reported = 2;
  int Execute(const std::string& UnitText);
  int ExecuteCommon(TCall& Call);
  int ExecuteTree(TCall& Call, const std::vector<std::string>& Path);
  bool Match(const std::vector<TNode>& Pattern, std::size_t P, const std::vector<std::string>& Path,
             std::size_t N, int& Suffix) const;
  void EndMessage();

  TScpiInstrument& FInstrument;
  std::vector<TCommand> FCommands;
  std::string FInput;
  bool FDiscarding = false;
  // The message under way: its units still to run, its responses, its header path.
  std::deque<std::string> FUnits;
  std::vector<std::string> FResponses;
  std::vector<std::string> FPath;
  bool FInMessage = false;
  // Whether the front unit has begun (a *TRG that has triggered and now waits).
  bool FUnitStarted = false;
  bool FWaiting = false;
  std::string FOutput;
  struct TError {
    int Code;
    std::string Text;
  };
  std::deque<TError> FErrors;
  uint8_t FEventStatus = EventStatus::PowerOn;
  uint8_t FEventEnable = 0;
  uint8_t FServiceEnable = 0;
  // *OPC given while an operation ran: the bit is set when it ends.
  bool FOpcArmed = false;
  // The display page: LIST makes FETCh? return the list sweep.
  std::string FPage = "MEAS";
  bool FRunning = false;
};
