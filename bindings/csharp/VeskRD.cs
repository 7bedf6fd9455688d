// Vesk_RD from C#: the twelve exports as P/Invoke declarations (VeskRD), and
// on top of them VeskReader, which throws VeskException on failure.
// One file: add it to a project (.NET Framework, .NET, mono). Vesk_RD.dll
// and one RfReader.dll go beside the program; on Linux mono loads
// libVesk_RD.so for "Vesk_RD.dll" from the loader's path (LD_LIBRARY_PATH).

using System;
using System.Runtime.InteropServices;
using System.Text;

static class VeskRD
{
    // On x64 the CallingConvention is ignored, on x86 it matters. The
    // variadic SetLastErrMsg is declared with a fixed format only: pass GBK
    // bytes ending in 0, with every % doubled.
    const string Dll = "Vesk_RD.dll";
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
    public static extern int SetLastErrMsg(int code, byte[] format);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_GetLastErr(out int code, byte[] message);   // message: new byte[1024]
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int GetMFLastErr();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_ConnectVelm40(int port, int baud);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_CloseVelm40();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_ControlBuzzer();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int MF_ReadSeriesNo(byte[] serial);                 // 4 bytes
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_RequestCardExist(byte[] serial, byte[] answer);   // 4 bytes, 1 byte
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_Login_With_UserKey(int sector, byte[] key, int keyType);   // 6 bytes; keyType 1 = key B
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_ReadBlock(int sector, int block, byte[] data);     // 16 bytes
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_WriteBlock(int sector, int block, byte[] data);    // 16 bytes
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
    public static extern int Quen_SleepCard();

    // The record's text, decoded from GBK (code page 936). .NET Core and
    // .NET 5+ know that code page only once CodePagesEncodingProvider is
    // registered, which this does when it can; mono needs the package
    // libmono-i18n-cjk4.0-cil. Without either, the text comes back as hex
    // bytes with a note rather than an exception.
    public static string LastError(out int code)
    {
        var message = new byte[1024];
        Quen_GetLastErr(out code, message);
        int length = Array.IndexOf(message, (byte)0);
        return DecodeGbk(message, length < 0 ? message.Length : length);
    }

    static Encoding gbk;

    static string DecodeGbk(byte[] bytes, int length)
    {
        if (gbk == null)
        {
            try
            {
                var provider = Type.GetType("System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
                var instance = provider == null ? null : provider.GetProperty("Instance").GetValue(null, null) as EncodingProvider;
                if (instance != null)
                    Encoding.RegisterProvider(instance);
                gbk = Encoding.GetEncoding(936);
            }
            catch (Exception)
            {
                return string.Format("{0} (GBK bytes; code page 936 is not available here)",
                                     BitConverter.ToString(bytes, 0, length));
            }
        }
        return gbk.GetString(bytes, 0, length);
    }
}

public enum VeskKeyType { A = 0, B = 1 }

// A failed Vesk_RD call: what it returned and what the last-error record
// held afterwards. The record is emptied before each call, so RecordCode 0
// with an empty Text means the call recorded nothing (Quen_WriteBlock never
// records), never an older failure.
public sealed class VeskException : Exception
{
    public string Function { get; private set; }
    public int ReturnCode { get; private set; }
    public int RecordCode { get; private set; }
    public string Text { get; private set; }

    public VeskException(string function, int returnCode, int recordCode, string text)
        : base(Describe(function, returnCode, recordCode, text))
    {
        Function = function;
        ReturnCode = returnCode;
        RecordCode = recordCode;
        Text = text;
    }

    // What the library's own return codes mean, by export; other nonzero
    // values come from the reader library.
    static string Meaning(string function, int returnCode)
    {
        switch (function + " " + returnCode)
        {
            case "Quen_ConnectVelm40 -1": return "the reader library could not be loaded";
            case "Quen_ConnectVelm40 -2": return "the reader library lacks one of its twelve entry points";
            case "Quen_RequestCardExist -2": return "no card answered";
            case "Quen_Login_With_UserKey -2": return "no card answered";
            case "Quen_Login_With_UserKey -3": return "loading the key failed";
            case "Quen_Login_With_UserKey -4": return "the key was not accepted";
            case "Quen_ReadBlock -5": return "reading the block failed";
            case "Quen_WriteBlock -6": return "writing the block failed";
            case "Quen_SleepCard -7": return "halting the card failed";
        }
        return returnCode == -1 ? "the reader is not open" : null;
    }

    static string Describe(string function, int returnCode, int recordCode, string text)
    {
        // rf_init's own negative result, which may be -1 or -2 too, comes with a record.
        bool recorded = recordCode != 0 || text.Length != 0;
        string meaning = function == "Quen_ConnectVelm40" && recorded
            ? "the reader library could not open the reader"
            : Meaning(function, returnCode);
        string record = !recorded
            ? "nothing recorded"
            : string.Format("record {0} \"{1}\"", recordCode, text);
        return string.Format("{0} failed: return code {1}{2}, {3}", function, returnCode,
                             meaning == null ? "" : " (" + meaning + ")", record);
    }
}

// The serial number (4 bytes, in the card's UID order) and the answer byte
// (SAK) of the selected card.
public sealed class VeskCard
{
    public byte[] Serial { get; private set; }
    public byte Answer { get; private set; }

    public VeskCard(byte[] serial, byte answer)
    {
        Serial = serial;
        Answer = answer;
    }

    public override string ToString()
    {
        return BitConverter.ToString(Serial).Replace("-", "");
    }
}

// The reader, from Connect to Close or Dispose. Vesk_RD keeps one reader
// handle per process, so one VeskReader is connected at a time: Connect
// throws InvalidOperationException while another is. Calls from several
// threads are taken one at a time.
public sealed class VeskReader : IDisposable
{
    static readonly object Lock = new object();
    static VeskReader connected;
    static readonly byte[] Empty = { 0 };

    bool open;
    bool disposed;

    public bool IsOpen { get { return open; } }

    public void Connect(int port = 1, int baud = 115200)
    {
        lock (Lock)
        {
            CheckDisposed();
            if (open)
                throw new InvalidOperationException("this reader is already connected");
            if (connected != null)
                throw new InvalidOperationException("another VeskReader is connected: close it first");
            Check("Quen_ConnectVelm40", () => VeskRD.Quen_ConnectVelm40(port, baud));
            open = true;
            connected = this;
        }
    }

    public VeskCard RequestCard()
    {
        var serial = new byte[4];
        var answer = new byte[1];
        Call("Quen_RequestCardExist", () => VeskRD.Quen_RequestCardExist(serial, answer));
        return new VeskCard(serial, answer[0]);
    }

    public void Login(int sector, byte[] key, VeskKeyType keyType = VeskKeyType.A)
    {
        Require("key", key, 6);
        if (keyType != VeskKeyType.A && keyType != VeskKeyType.B)
            throw new ArgumentOutOfRangeException("keyType", "key A or key B");
        Call("Quen_Login_With_UserKey", () => VeskRD.Quen_Login_With_UserKey(sector, key, (int)keyType));
    }

    public byte[] ReadBlock(int sector, int block)
    {
        var data = new byte[16];
        Call("Quen_ReadBlock", () => VeskRD.Quen_ReadBlock(sector, block, data));
        return data;
    }

    public void WriteBlock(int sector, int block, byte[] data)
    {
        Require("data", data, 16);
        Call("Quen_WriteBlock", () => VeskRD.Quen_WriteBlock(sector, block, data));
    }

    // Halts the card.
    public void Sleep()
    {
        Call("Quen_SleepCard", VeskRD.Quen_SleepCard);
    }

    // Closes the reader; closing again, or a reader never connected, does nothing.
    public void Close()
    {
        lock (Lock)
        {
            if (!open)
                return;
            open = false;
            if (connected == this)
                connected = null;
            VeskRD.Quen_CloseVelm40();
        }
    }

    public void Dispose()
    {
        Close();
        disposed = true;
    }

    static void Require(string name, byte[] buffer, int size)
    {
        if (buffer == null)
            throw new ArgumentNullException(name);
        if (buffer.Length != size)
            throw new ArgumentException(string.Format("{0} must be {1} bytes, not {2}", name, size, buffer.Length), name);
    }

    void CheckDisposed()
    {
        if (disposed)
            throw new ObjectDisposedException("VeskReader");
    }

    void Call(string function, Func<int> call)
    {
        lock (Lock)
        {
            CheckDisposed();
            if (!open)
                throw new InvalidOperationException("the reader is not connected");
            Check(function, call);
        }
    }

    static void Check(string function, Func<int> call)
    {
        VeskRD.SetLastErrMsg(0, Empty);
        int rc = call();
        if (rc == 0)
            return;
        int code;
        string text = VeskRD.LastError(out code);
        throw new VeskException(function, rc, code, text);
    }
}
