{ The VeskRD unit against the simulated reader, one case per run (the test
  run sets the simulated reader's faults for each):
    VeskRDTests exchange|wrong-key|write-fails|bad-port
  Prints "passed <case>" and exits 0, or names what differed and exits 1. }
program VeskRDTests;

{$MODE DELPHI}
{$CODEPAGE UTF8}

uses
  SysUtils, VeskRD;

const
  FactoryKey: array[0..5] of Byte = ($FF, $FF, $FF, $FF, $FF, $FF);
  WrongKey: array[0..5] of Byte = ($A0, $A1, $A2, $A3, $A4, $A5);
  Text: AnsiString = 'Vesk_RD example!';

type
  TBlock = array[0..VeskBlockSize - 1] of Byte;

procedure Expect(Ok: Boolean; const What: string);
begin
  if not Ok then
    raise Exception.Create('expected ' + What);
end;

{ Clears the record, makes the call through VeskCheck. }
procedure Call(ReturnCode: Integer; const Action: string);
begin
  VeskCheck(ReturnCode, Action);
end;

{ The failure the last call must have left: its return code, the record. }
procedure ExpectFailure(ReturnCode, Expected, RecordCode: Integer; const ExpectedText: UnicodeString);
var
  Code: Integer;
  Got: UnicodeString;
begin
  Got := VeskLastError(Code);
  Expect((ReturnCode = Expected) and (Code = RecordCode) and (Got = ExpectedText),
    Format('return code %d, record %d "%s"; got %d, record %d "%s"',
      [Expected, RecordCode, UTF8Encode(ExpectedText), ReturnCode, Code, UTF8Encode(Got)]));
end;

function Hex(const Data: array of Byte): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(Data) do
    Result := Result + IntToHex(Data[I], 2);
end;

procedure Exchange;
var
  Serial: array[0..VeskSerialSize - 1] of Byte;
  Answer: Byte;
  Before, After, Written: TBlock;
  Code: Integer;
begin
  VeskClearLastError;
  Call(Quen_ConnectVelm40(1, 115200), 'connecting');
  VeskClearLastError;
  Call(Quen_RequestCardExist(@Serial[0], @Answer), 'detecting the card');
  Expect((Hex(Serial) = '12345678') and (Answer = $08), 'card 12345678, answer 08, got ' + Hex(Serial));
  VeskClearLastError;
  Call(Quen_Login_With_UserKey(1, @FactoryKey[0], 0), 'logging in');
  FillChar(Before, SizeOf(Before), $55);
  VeskClearLastError;
  Call(Quen_ReadBlock(1, 2, @Before[0]), 'reading');
  Expect(Hex(Before) = StringOfChar('0', 32), 'an empty block, got ' + Hex(Before));
  Move(Text[1], Written[0], VeskBlockSize);
  VeskClearLastError;
  Call(Quen_WriteBlock(1, 2, @Written[0]), 'writing');
  VeskClearLastError;
  Call(Quen_ReadBlock(1, 2, @After[0]), 'reading back');
  Expect(Hex(After) = Hex(Written), 'the block to read back as written, got ' + Hex(After));
  VeskClearLastError;
  Call(Quen_SleepCard, 'halting');
  Expect(GetMFLastErr = 0, 'GetMFLastErr 0');
  Expect(Quen_CloseVelm40 = 0, 'close 0');
  { Nothing failed, so the record is still the emptied one. }
  Expect((VeskLastError(Code) = '') and (Code = 0), 'an empty record');
end;

procedure WrongKeyCase;
var
  Serial: array[0..3] of Byte;
  Answer: Byte;
  Failed: Boolean;
begin
  Call(Quen_ConnectVelm40(1, 115200), 'connecting');
  Call(Quen_RequestCardExist(@Serial[0], @Answer), 'detecting the card');
  VeskClearLastError;
  ExpectFailure(Quen_Login_With_UserKey(1, @WrongKey[0], 0), -4, 3, '验证密钥失败!');
  { VeskCheck raises with the same values. }
  Failed := False;
  try
    VeskCheck(-4, 'logging in');
  except
    on E: EVeskError do
    begin
      Failed := (E.ReturnCode = -4) and (E.RecordCode = 3) and (E.Text = '验证密钥失败!')
        and (Pos('logging in failed: return code -4, record 3', E.Message) = 1);
    end;
  end;
  Expect(Failed, 'EVeskError(-4, 3, 验证密钥失败!)');
  Quen_CloseVelm40;
end;

procedure WriteFails;
var
  Data: TBlock;
  Failed: Boolean;
begin
  Call(Quen_ConnectVelm40(1, 115200), 'connecting');
  { A failed login leaves a record; the failed write must not show it. }
  Expect(Quen_Login_With_UserKey(1, @WrongKey[0], 0) = -4, 'the wrong key refused');
  Call(Quen_Login_With_UserKey(1, @FactoryKey[0], 0), 'logging in');
  FillChar(Data, SizeOf(Data), $AA);
  VeskClearLastError;
  Failed := False;
  try
    VeskCheck(Quen_WriteBlock(1, 2, @Data[0]), 'writing sector 1 block 2');
  except
    on E: EVeskError do
      Failed := (E.ReturnCode = -6) and (E.RecordCode = 0) and (E.Text = '')
        and (E.Message = 'writing sector 1 block 2 failed: return code -6, nothing recorded');
  end;
  Expect(Failed, 'EVeskError(-6), nothing recorded');
  Quen_CloseVelm40;
end;

procedure BadPort;
var
  Serial: array[0..3] of Byte;
  Answer: Byte;
begin
  VeskClearLastError;
  ExpectFailure(Quen_ConnectVelm40(300, 115200), -1, -1, '打开串口-1失败');
  Call(Quen_ConnectVelm40(1, 115200), 'connecting to port 1');
  Call(Quen_RequestCardExist(@Serial[0], @Answer), 'detecting the card');
  Quen_CloseVelm40;
end;

var
  Name: string;
begin
  Name := ParamStr(1);
  try
    if Name = 'exchange' then Exchange
    else if Name = 'wrong-key' then WrongKeyCase
    else if Name = 'write-fails' then WriteFails
    else if Name = 'bad-port' then BadPort
    else
    begin
      WriteLn(ErrOutput, 'usage: VeskRDTests exchange|wrong-key|write-fails|bad-port');
      Halt(2);
    end;
  except
    on E: Exception do
    begin
      WriteLn(ErrOutput, 'FAILED ', Name, ': ', E.Message);
      Halt(1);
    end;
  end;
  WriteLn('passed ', Name);
end.
