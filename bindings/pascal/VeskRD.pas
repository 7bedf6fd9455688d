{ Vesk_RD from Delphi and Free Pascal: the twelve exports, and the
  last-error record as a decoded string.

  Delphi, or Free Pascal with -Mdelphi. On Windows the program needs
  Vesk_RD.dll (and one RfReader.dll) beside it; on Linux Free Pascal links
  libVesk_RD.so (-Fl<its folder>) and the program finds libVesk_RD.so.1
  through the loader's path. }
unit VeskRD;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$IF NOT DEFINED(MSWINDOWS) AND DEFINED(CPUI386)}
    { 32-bit x86 Linux: Vesk_RD has the C compiler's one convention there. }
    {$MACRO ON}
    {$DEFINE stdcall:=cdecl}
  {$IFEND}
{$ENDIF}

interface

uses
  {$IF DEFINED(FPC) AND DEFINED(UNIX)}
  { The wide string manager over iconv: without it code page 936 is not
    converted and texts come out as mojibake, with no error. }
  cwstring,
  {$IFEND}
  SysUtils;

const
  {$IFDEF MSWINDOWS}
  VeskRDLib = 'Vesk_RD.dll';
  {$ELSE}
    {$IFDEF FPC}
  VeskRDLib = 'Vesk_RD';          { links -lVesk_RD: libVesk_RD.so }
    {$ELSE}
  VeskRDLib = 'libVesk_RD.so';
    {$ENDIF}
  {$ENDIF}

  VeskSerialSize = 4;
  VeskKeySize = 6;
  VeskBlockSize = 16;
  VeskMessageSize = 1024;

{ varargs needs cdecl; the rest is stdcall (WINAPI) on 32-bit Windows and
  the platform's one convention elsewhere. }
function SetLastErrMsg(code: Integer; format: PAnsiChar): Integer; cdecl; varargs; external VeskRDLib;
function Quen_GetLastErr(code: PInteger; message: PAnsiChar): Integer; stdcall; external VeskRDLib;  // 1024 bytes
function GetMFLastErr: Integer; stdcall; external VeskRDLib;
function Quen_ConnectVelm40(port, baud: Integer): Integer; stdcall; external VeskRDLib;
function Quen_CloseVelm40: Integer; stdcall; external VeskRDLib;
function Quen_ControlBuzzer: Integer; stdcall; external VeskRDLib;
function MF_ReadSeriesNo(serial: PByte): Integer; stdcall; external VeskRDLib;                    // 4 bytes
function Quen_RequestCardExist(serial, answer: PByte): Integer; stdcall; external VeskRDLib;       // 4 bytes, 1 byte
function Quen_Login_With_UserKey(sector: Integer; key: PByte; keyType: Integer): Integer; stdcall; external VeskRDLib;  // 6 bytes; keyType 1 = key B
function Quen_ReadBlock(sector, block: Integer; data: PByte): Integer; stdcall; external VeskRDLib;  // 16 bytes
function Quen_WriteBlock(sector, block: Integer; data: PByte): Integer; stdcall; external VeskRDLib; // 16 bytes
function Quen_SleepCard: Integer; stdcall; external VeskRDLib;

type
  { A failed call: what it returned, and the record after it (RecordCode 0
    and an empty Text: the call recorded nothing). }
  EVeskError = class(Exception)
  public
    ReturnCode: Integer;
    RecordCode: Integer;
    Text: UnicodeString;
  end;

{ The record's code and its text, decoded from GBK (code page 936). }
function VeskLastError(out Code: Integer): UnicodeString;

{ Empties the record to (0, ''). Vesk_RD keeps the last failure and some
  calls record nothing (Quen_WriteBlock never does): empty it before a call
  and what it holds afterwards is that call's. }
procedure VeskClearLastError;

{ Raises EVeskError for a nonzero ReturnCode with the record it finds;
  Action names the call in the message. Use it with VeskClearLastError:
    VeskClearLastError;
    VeskCheck(Quen_ReadBlock(1, 2, @Data[0]), 'reading sector 1 block 2'); }
procedure VeskCheck(ReturnCode: Integer; const Action: string);

implementation

function VeskLastError(out Code: Integer): UnicodeString;
var
  Message: array[0..VeskMessageSize - 1] of AnsiChar;
  Raw: RawByteString;
begin
  Code := 0;
  FillChar(Message, SizeOf(Message), 0);
  Quen_GetLastErr(@Code, @Message[0]);
  Message[VeskMessageSize - 1] := #0;
  Raw := PAnsiChar(@Message[0]);
  SetCodePage(Raw, 936, False);
  Result := UnicodeString(Raw);
end;

procedure VeskClearLastError;
begin
  SetLastErrMsg(0, '');
end;

procedure VeskCheck(ReturnCode: Integer; const Action: string);
var
  Error: EVeskError;
  Code: Integer;
  Text: UnicodeString;
  Rec: string;
begin
  if ReturnCode = 0 then
    Exit;
  Text := VeskLastError(Code);
  if (Code = 0) and (Text = '') then
    Rec := 'nothing recorded'
  else
    Rec := Format('record %d "%s"', [Code, string(UTF8Encode(Text))]);
  Error := EVeskError.CreateFmt('%s failed: return code %d, %s', [Action, ReturnCode, Rec]);
  Error.ReturnCode := ReturnCode;
  Error.RecordCode := Code;
  Error.Text := Text;
  raise Error;
end;

end.
