"""The spool: a job submitted prints once and is confirmed; an unknown job
waits for a person."""
import pytest

import tilloroex


def test_a_submitted_receipt_prints_once_and_is_confirmed(virtual_printer, tmp_path):
    printer = virtual_printer()
    with tilloroex.Spool(tmp_path / "spool", printer.address) as spool:
        job = spool.submit(tilloroex.Receipt("80mm").line("spooled").cut())
        assert spool.wait(job, 10000) == tilloroex.JobState.PRINTED
        assert spool.jobs() == [(job, tilloroex.JobState.PRINTED)]
        assert spool.problems() == []
    assert b"spooled" in printer.wait_for_job()
    with pytest.raises(ValueError):
        spool.submit(b"closed")


def test_a_receipt_taken_and_never_confirmed_is_unknown_until_resolved(virtual_printer, tmp_path):
    printer = virtual_printer("--paper-out")  # takes the bytes, confirms nothing
    with tilloroex.Spool(tmp_path / "spool", printer.address) as spool:
        job = spool.submit(b"\x1b@receipt\n")
        state = spool.wait(job, 2000)
        assert state in (tilloroex.JobState.QUEUED, tilloroex.JobState.UNKNOWN)  # held, or taken and unconfirmed
        assert spool.reason(job)
        with pytest.raises(KeyError):
            spool.state("no-such-job")
        spool.resolve(job, tilloroex.Resolve.DROP)
        assert spool.state(job) == tilloroex.JobState.DROPPED


def test_a_print_queue_is_refused_at_the_open(tmp_path):
    with pytest.raises(tilloroex.Error) as raised:
        tilloroex.Spool(tmp_path / "spool", "queue:Receipts")
    assert raised.value.reason
