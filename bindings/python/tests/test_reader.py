"""vesk_rd.Reader against the simulated reader: the typical exchange, each
failure with its return code and record, and what the package refuses before
calling Vesk_RD."""
import pytest

import vesk_rd
from conftest import FACTORY_KEY

TEXT = b"Vesk_RD example!"


def block(card_file, address):
    return card_file.read_bytes()[address * 16:(address + 1) * 16]


def test_typical_exchange_writes_the_card(card):
    with vesk_rd.Reader(port=1, baud=115200) as reader:
        assert reader.request() == (bytes.fromhex("12345678"), 0x08)
        reader.login(1, FACTORY_KEY)
        assert reader.read_block(1, 2) == bytes(16)
        reader.write_block(1, 2, TEXT)
        assert reader.read_block(1, 2) == TEXT
        reader.sleep()
    assert reader.closed
    assert block(card, 6) == TEXT


def test_key_b_and_bytes_like_arguments(card):
    # A factory card's key B is readable, so the card refuses it as a key:
    # key_type "B" reached the card as key B.
    with vesk_rd.Reader() as reader:
        with pytest.raises(vesk_rd.VeskError) as failure:
            reader.login(1, bytearray(FACTORY_KEY), key_type="B")
        assert (failure.value.return_code, failure.value.record_code) == (-4, 3)
        reader.login(1, memoryview(FACTORY_KEY), key_type="A")
        reader.write_block(1, 0, bytearray(TEXT))
        assert reader.read_block(1, 0) == TEXT


# (what to do, fault, no card, function, return code, record code, text)
FAILURES = [
    ("login", "", "", "Quen_Login_With_UserKey", -4, 3, "验证密钥失败!"),
    ("read", "rf_read=5", "", "Quen_ReadBlock", -5, 5, "读卡内数据错!"),
    ("sleep", "rf_halt=12", "", "Quen_SleepCard", -7, 12, "休眠失败!"),
    ("request", "", "1", "Quen_RequestCardExist", -2, -2, "读取卡序列号失败"),
    ("request", "rf_select=8", "", "Quen_RequestCardExist", 8, 8, "选卡失败!"),
    ("login", "rf_load_key=6", "", "Quen_Login_With_UserKey", -3, 6, "装载密码失败!"),
    # A failed write records nothing: the error must not show the earlier
    # failed login's record.
    ("write", "rf_write=10", "", "Quen_WriteBlock", -6, 0, ""),
]


@pytest.mark.parametrize("action,fault,no_card,function,rc,record_code,text", FAILURES,
                         ids=["wrong-key", "read", "sleep", "no-card", "select", "load-key", "write"])
def test_failures_carry_the_return_code_and_this_calls_record(
        card, monkeypatch, action, fault, no_card, function, rc, record_code, text):
    monkeypatch.setenv("RFSIM_FAULT", fault)
    monkeypatch.setenv("RFSIM_NO_CARD", no_card)
    with vesk_rd.Reader() as reader:
        if action != "request":
            reader.request()
            if action == "write":
                with pytest.raises(vesk_rd.VeskError):
                    reader.login(1, bytes(6))
            key = bytes.fromhex("A0A1A2A3A4A5") if action == "login" and not fault else FACTORY_KEY
            if action != "login":
                reader.login(1, key)
        with pytest.raises(vesk_rd.VeskError) as failure:
            if action == "login":
                reader.login(1, key)
            elif action == "read":
                reader.read_block(1, 2)
            elif action == "sleep":
                reader.sleep()
            elif action == "request":
                reader.request()
            else:
                reader.write_block(1, 2, TEXT)
    error = failure.value
    assert (error.function, error.return_code, error.record_code, error.text) == (function, rc, record_code, text)
    assert block(card, 6) == bytes(16)


def test_error_message_names_the_call_the_meaning_and_the_record(card):
    with vesk_rd.Reader() as reader:
        with pytest.raises(vesk_rd.VeskError) as failure:
            reader.login(1, bytes.fromhex("A0A1A2A3A4A5"))
        assert str(failure.value) == ('Quen_Login_With_UserKey failed: return code -4 (the key was not accepted), '
                                      'record 3 "验证密钥失败!"')
        reader.login(1, FACTORY_KEY)
        with pytest.raises(vesk_rd.VeskError) as failure:
            # Block 0 is never writable on the simulated card.
            reader.write_block(0, 0, TEXT)
        assert str(failure.value) == "Quen_WriteBlock failed: return code -6 (writing the block failed), nothing recorded"


def test_refused_port_leaves_no_reader_connected(card):
    with pytest.raises(vesk_rd.VeskError) as failure:
        vesk_rd.Reader(port=300)
    error = failure.value
    assert (error.function, error.return_code, error.record_code, error.text) == \
        ("Quen_ConnectVelm40", -1, -1, "打开串口-1失败")
    assert str(error) == ('Quen_ConnectVelm40 failed: return code -1 (the reader library could not open the reader), '
                          'record -1 "打开串口-1失败"')
    with vesk_rd.Reader(port=1) as reader:
        assert reader.request()[0] == bytes.fromhex("12345678")


def test_one_reader_at_a_time(card):
    first = vesk_rd.Reader()
    with pytest.raises(RuntimeError, match="another vesk_rd.Reader is connected"):
        vesk_rd.Reader()
    assert first.request()[1] == 0x08
    first.close()
    first.close()
    with pytest.raises(ValueError, match="closed"):
        first.request()
    with vesk_rd.Reader() as second:
        # The first reader's close must not reach the second's handle.
        first.close()
        assert second.request()[1] == 0x08


# (method, arguments, exception, message part)
BAD_ARGUMENTS = [
    ("login", (1, bytes(5)), ValueError, "key must be 6 bytes, not 5"),
    ("login", (1, bytes(7)), ValueError, "key must be 6 bytes, not 7"),
    ("login", (1, "FFFFFFFFFFFF"), TypeError, "key must be bytes-like"),
    ("login", (1, FACTORY_KEY, "c"), ValueError, 'key_type must be "a" or "b"'),
    ("login", (1, FACTORY_KEY, 1), ValueError, 'key_type must be "a" or "b"'),
    ("login", ("1", FACTORY_KEY), TypeError, "sector must be an int"),
    ("login", (True, FACTORY_KEY), TypeError, "sector must be an int"),
    ("read_block", (2**31, 0), ValueError, "outside the 32-bit range"),
    ("read_block", (1, -(2**31) - 1), ValueError, "outside the 32-bit range"),
    ("read_block", (1, 2.0), TypeError, "block must be an int"),
    ("write_block", (1, 2, bytes(15)), ValueError, "data must be 16 bytes, not 15"),
    ("write_block", (1, 2, bytes(17)), ValueError, "data must be 16 bytes, not 17"),
    ("write_block", (1, 2, None), TypeError, "data must be bytes-like"),
]


@pytest.mark.parametrize("method,args,exception,message", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_any_call(card, method, args, exception, message):
    with vesk_rd.Reader() as reader:
        reader.request()
        reader.login(1, FACTORY_KEY)
        with pytest.raises(exception, match=message.replace("(", r"\(")):
            getattr(reader, method)(*args)
        # Nothing reached the card.
        assert reader.read_block(1, 2) == bytes(16)
    assert block(card, 6) == bytes(16)


def test_bad_connect_arguments_are_refused():
    with pytest.raises(TypeError):
        vesk_rd.Reader(port="1")
    with pytest.raises(ValueError):
        vesk_rd.Reader(baud=2**32)


def test_record_text_that_is_not_gbk_is_escaped_not_raised(card):
    lib = vesk_rd.load_library()
    lib.SetLastErrMsg(7, b"\xff\xfe%%d")
    assert lib.last_error() == (7, "\\xff\\xfe%d")
    lib.clear_last_error()
    assert lib.last_error() == (0, "")


def test_threads_each_get_their_own_calls_record(card, monkeypatch):
    # One thread's failed logins record; the other's failed writes record
    # nothing. Each error must carry its own call's record, never the other's.
    import threading
    monkeypatch.setenv("RFSIM_FAULT", "rf_write=10")
    errors = {"login": [], "write": []}
    start = threading.Barrier(2)
    with vesk_rd.Reader() as reader:
        def run(kind):
            start.wait()
            for _ in range(300):
                try:
                    if kind == "login":
                        reader.login(1, bytes.fromhex("A0A1A2A3A4A5"))
                    else:
                        reader.write_block(1, 2, TEXT)
                except vesk_rd.VeskError as error:
                    errors[kind].append((error.return_code, error.record_code, error.text))
        threads = [threading.Thread(target=run, args=(kind,)) for kind in errors]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert set(errors["login"]) == {(-4, 3, "验证密钥失败!")} and len(errors["login"]) == 300
    assert set(errors["write"]) == {(-6, 0, "")} and len(errors["write"]) == 300
