// VeskReader against the simulated reader, one case per run (the test run
// sets the simulated reader's faults for each):
//   mono VeskRDTests.exe exchange|wrong-key|write-fails|bad-port|no-card|read-fails|threads
// Prints "passed <case>" and exits 0, or names what differed and exits 1.

using System;
using System.Linq;
using System.Text;

static class VeskRDTests
{
    static readonly byte[] FactoryKey = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    static readonly byte[] WrongKey = { 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5 };
    static readonly byte[] Text = Encoding.ASCII.GetBytes("Vesk_RD example!");

    static void Expect(bool ok, string what)
    {
        if (!ok)
            throw new Exception("expected " + what);
    }

    static void Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T)
        {
            return;
        }
        throw new Exception("expected " + typeof(T).Name + ": " + what);
    }

    // The failure of `action`, which must be a VeskException with these values.
    static VeskException Fails(Action action, string function, int returnCode, int recordCode, string text)
    {
        try
        {
            action();
        }
        catch (VeskException e)
        {
            Expect(e.Function == function && e.ReturnCode == returnCode && e.RecordCode == recordCode && e.Text == text,
                   string.Format("{0} failed: return code {1}, record {2} \"{3}\"; got: {4}",
                                 function, returnCode, recordCode, text, e.Message));
            return e;
        }
        throw new Exception("expected " + function + " to fail");
    }

    static VeskReader Connected()
    {
        var reader = new VeskReader();
        reader.Connect(1, 115200);
        return reader;
    }

    static void Exchange()
    {
        using (var reader = Connected())
        {
            Expect(reader.IsOpen, "the reader open");
            var card = reader.RequestCard();
            Expect(card.ToString() == "12345678" && card.Answer == 0x08, "card 12345678, answer 08, got " + card + " " + card.Answer);
            reader.Login(1, FactoryKey);
            Expect(reader.ReadBlock(1, 2).SequenceEqual(new byte[16]), "block 6 empty");
            reader.WriteBlock(1, 2, Text);
            Expect(reader.ReadBlock(1, 2).SequenceEqual(Text), "block 6 to read back as written");
            reader.Sleep();

            // Refused before any call: wrong sizes, null, a second reader.
            Throws<ArgumentException>(() => reader.Login(1, new byte[5]), "a 5-byte key");
            Throws<ArgumentException>(() => reader.WriteBlock(1, 2, new byte[17]), "17 bytes of data");
            Throws<ArgumentNullException>(() => reader.WriteBlock(1, 2, null), "null data");
            Throws<ArgumentOutOfRangeException>(() => reader.Login(1, FactoryKey, (VeskKeyType)4), "key type 4");
            Throws<InvalidOperationException>(() => reader.Connect(), "connecting twice");
            using (var second = new VeskReader())
            {
                Throws<InvalidOperationException>(() => second.Connect(), "a second reader while one is connected");
                Throws<InvalidOperationException>(() => second.RequestCard(), "a reader never connected");
            }
            reader.RequestCard();
            reader.Login(1, FactoryKey);
            Expect(reader.ReadBlock(1, 2).SequenceEqual(Text), "block 6 unchanged by the refused calls");

            // A factory card's key B is readable, so the card refuses it as a key.
            Fails(() => reader.Login(1, FactoryKey, VeskKeyType.B), "Quen_Login_With_UserKey", -4, 3, "验证密钥失败!");
        }
        var closed = new VeskReader();
        closed.Dispose();
        Throws<ObjectDisposedException>(() => closed.Connect(), "connecting a disposed reader");
        // The first reader is closed: another may connect, and sees the write.
        using (var again = Connected())
        {
            again.Login(1, FactoryKey);
            Expect(again.ReadBlock(1, 2).SequenceEqual(Text), "the write kept across a reconnect");
        }
    }

    static void WrongKey_()
    {
        using (var reader = Connected())
        {
            reader.RequestCard();
            var e = Fails(() => reader.Login(1, WrongKey), "Quen_Login_With_UserKey", -4, 3, "验证密钥失败!");
            Expect(e.Message == "Quen_Login_With_UserKey failed: return code -4 (the key was not accepted), record 3 \"验证密钥失败!\"", "the message, got " + e.Message);
            Expect(VeskRD.GetMFLastErr() == 0, "GetMFLastErr 0");
        }
    }

    static void WriteFails()
    {
        using (var reader = Connected())
        {
            // A failed login leaves a record; the failed write must not show it.
            Fails(() => reader.Login(1, WrongKey), "Quen_Login_With_UserKey", -4, 3, "验证密钥失败!");
            reader.Login(1, FactoryKey);
            var e = Fails(() => reader.WriteBlock(1, 2, Text), "Quen_WriteBlock", -6, 0, "");
            Expect(e.Message == "Quen_WriteBlock failed: return code -6 (writing the block failed), nothing recorded", "the message, got " + e.Message);
            Expect(reader.ReadBlock(1, 2).SequenceEqual(new byte[16]), "block 6 unchanged");
        }
    }

    static void BadPort()
    {
        var reader = new VeskReader();
        var e = Fails(() => reader.Connect(300, 115200), "Quen_ConnectVelm40", -1, -1, "打开串口-1失败");
        Expect(e.Message == "Quen_ConnectVelm40 failed: return code -1 (the reader library could not open the reader), record -1 \"打开串口-1失败\"",
               "the message, got " + e.Message);
        Expect(!reader.IsOpen, "the reader not open after a refused port");
        Throws<InvalidOperationException>(() => reader.RequestCard(), "a card call on a reader that failed to connect");
        reader.Connect(1, 115200);
        Expect(reader.RequestCard().ToString() == "12345678", "the card after connecting to port 1");
        reader.Dispose();
    }

    static void NoCard()
    {
        using (var reader = Connected())
        {
            Fails(() => reader.RequestCard(), "Quen_RequestCardExist", -2, -2, "读取卡序列号失败");
            Fails(() => reader.Login(1, FactoryKey), "Quen_Login_With_UserKey", -2, 1, "读卡器感应区没有卡");
        }
    }

    static void ReadAndSleepFail()
    {
        using (var reader = Connected())
        {
            reader.Login(1, FactoryKey);
            Fails(() => reader.ReadBlock(1, 2), "Quen_ReadBlock", -5, 5, "读卡内数据错!");
            Fails(() => reader.Sleep(), "Quen_SleepCard", -7, 12, "休眠失败!");
        }
    }

    // One thread's failed logins record; the other's failed writes (the
    // simulated reader fails every write) record nothing. Each exception
    // must carry its own call's record, never the other thread's.
    const int Rounds = 2000;

    static void Threads()
    {
        using (var reader = Connected())
        {
            var seen = new System.Collections.Generic.List<string>[] {
                new System.Collections.Generic.List<string>(), new System.Collections.Generic.List<string>() };
            var threads = new System.Threading.Thread[2];
            var go = new System.Threading.ManualResetEvent(false);
            for (int t = 0; t < 2; t++)
            {
                int kind = t;
                threads[t] = new System.Threading.Thread(() =>
                {
                    go.WaitOne();
                    for (int i = 0; i < Rounds; i++)
                    {
                        try
                        {
                            if (kind == 0)
                                reader.Login(1, WrongKey);
                            else
                                reader.WriteBlock(1, 2, Text);
                        }
                        catch (VeskException e)
                        {
                            seen[kind].Add(string.Format("{0} {1} {2}", e.ReturnCode, e.RecordCode, e.Text));
                        }
                    }
                });
                threads[t].Start();
            }
            go.Set();
            foreach (var thread in threads)
                thread.Join();
            Expect(seen[0].Count == Rounds && seen[0].All(x => x == "-4 3 验证密钥失败!"), "every login: -4 3 验证密钥失败!, got " + string.Join("; ", seen[0].Distinct()));
            Expect(seen[1].Count == Rounds && seen[1].All(x => x == "-6 0 "), "every write: -6 0, got " + string.Join("; ", seen[1].Distinct()));
        }
    }

    static int Main(string[] args)
    {
        var cases = new System.Collections.Generic.Dictionary<string, Action>
        {
            { "exchange", Exchange },
            { "wrong-key", WrongKey_ },
            { "write-fails", WriteFails },
            { "bad-port", BadPort },
            { "no-card", NoCard },
            { "read-fails", ReadAndSleepFail },
            { "threads", Threads },
        };
        Action run;
        if (args.Length != 1 || !cases.TryGetValue(args[0], out run))
        {
            Console.Error.WriteLine("usage: VeskRDTests.exe " + string.Join("|", cases.Keys));
            return 2;
        }
        try
        {
            run();
        }
        catch (Exception e)
        {
            Console.Error.WriteLine("FAILED " + args[0] + ": " + e);
            return 1;
        }
        Console.WriteLine("passed " + args[0]);
        return 0;
    }
}
