"""The API as a Python client sees it, against the headless harness."""

import os
import threading
import unittest

from veltra_client import (CLONE, DEFAULT, FORWARD, REMOVE, RETURN, STOP, Client, HarnessCase, ReplyTimeout,
                           form_query, free_tcp_port, text, vobj_pb2)


class SceneObjects(HarnessCase):
    def test_text_is_acknowledged_and_queried_by_path(self):
        self.assertEqual(self.client.request_bytes(text(5, "hi", "t1").SerializeToString()), b"\x08\x05")

        reply = self.client.request(form_query(40, "text=hi", subforms=True))
        self.assertEqual(reply.opcode, RETURN)
        self.assertEqual(reply.id & 0xF, 0)
        self.assertNotEqual(reply.id, 40)
        self.assertEqual(list(reply.form.words), ["hi"])
        self.assertEqual(reply.form.parent_name, "universe_content")
        stamps = {s.type: list(s.words) for s in reply.form.subforms}
        self.assertEqual(stamps["API_class_type"], ["Text"])

        stamp = self.client.request(form_query(41, "text.API_object_uuid=t1"))
        self.assertEqual(stamp.form.type, "API_object_uuid")
        self.assertEqual(list(stamp.form.words), ["t1"])
        self.assertEqual(stamp.form.parent_name, "text")

    def test_update_remove_clone_unknown_and_truncated_requests(self):
        self.client.request(text(5, "hi"))
        self.assertEqual(self.client.request(text(5, "again")).id, 5)
        self.assertEqual(self.words("text=again"), ["again"])
        self.assertIsNone(self.words("text=hi"))  # one form, with new words

        removal = text(5, "")
        removal.opcode = REMOVE
        self.assertEqual(self.client.request(removal).id, 5)
        self.assertIsNone(self.words("text=again"))

        clone = text(6, "cloned")
        clone.opcode = CLONE
        reply = self.client.request(clone)
        self.assertEqual((reply.id, reply.opcode), (6, DEFAULT))
        self.assertIsNone(self.words("text=cloned"))

        unknown = vobj_pb2.Vobj(id=7, type="Hologram")
        self.assertEqual(self.client.request(unknown).id, 7)

        whole = text(8, "cut short").SerializeToString()
        reply = vobj_pb2.Vobj()
        reply.ParseFromString(self.client.request_bytes(whole[:-3]))
        self.assertEqual(reply.id, 8)
        self.assertIsNone(self.words("text=cut short"))

        self.assertIn("Hologram is not a valid operation type for the Veltra API", self.harness.output())
        self.assertIn("[!] A request of", self.harness.errors())

    def test_a_stop_waits_for_the_button_while_others_are_served(self):
        replies = []
        paused = Client(self.harness.url, timeout_ms=10000)
        stop = text(77, "paused")
        stop.opcode = STOP
        waiter = threading.Thread(target=lambda: replies.append(paused.request(stop)))
        waiter.start()
        # Other clients are served meanwhile, and the stop stays unanswered.
        for i in range(20):
            self.assertEqual(self.client.request(text(100 + i, "meanwhile")).id, 100 + i)
        self.assertTrue(waiter.is_alive())
        self.assertEqual(replies, [])

        self.harness.press("step_forward")
        waiter.join(timeout=10)
        paused.close()
        self.assertFalse(waiter.is_alive())
        self.assertEqual((replies[0].id, replies[0].opcode), (77, FORWARD))

    def test_two_paused_clients_are_answered_the_last_paused_first(self):
        replies = {}

        def pause(name, request_id, query=None):
            client = Client(self.harness.url, timeout_ms=10000)
            self.addCleanup(client.close)
            stop = query or text(request_id, name)
            stop.opcode = STOP
            waiter = threading.Thread(target=lambda: replies.setdefault(name, client.request(stop)))
            waiter.start()
            return waiter

        def paused_in_time(waiter):
            # The stop reaches the main thread within a few frames; a query answers the client.
            self.words("text")
            return waiter.is_alive()

        first = pause("first", 1)
        self.assertTrue(paused_in_time(first))
        second = pause("second", 2)
        self.assertTrue(paused_in_time(second))
        self.harness.press("step_forward")
        second.join(timeout=10)
        self.assertEqual((replies["second"].id, replies["second"].opcode), (2, FORWARD))
        self.assertTrue(first.is_alive(), "the first client still waits")
        self.harness.press("stop_debug")
        first.join(timeout=10)
        self.assertEqual((replies["first"].id, replies["first"].opcode), (1, STOP))

    def test_a_query_sent_with_stop_is_answered_and_the_press_answers_the_next_wait(self):
        self.client.request(text(5, "hi"))
        query = form_query(50, "text=hi")
        query.opcode = STOP
        reply = self.client.request(query)
        self.assertEqual((reply.opcode, list(reply.form.words)), (RETURN, ["hi"]))
        self.harness.press("step_forward")
        wait = text(51, "waiting")
        wait.opcode = STOP
        reply = self.client.request(wait)
        # The press names the paused query, or the wait when the harness took the press after
        # the wait had armed the buttons: either way the user's press answers the client.
        self.assertEqual(reply.opcode, FORWARD)
        self.assertIn(reply.id, (50, 51))

    def test_receive_has_a_time_limit(self):
        stop = vobj_pb2.Vobj(id=1, type="Text", opcode=STOP)
        with Client(self.harness.url, timeout_ms=200) as impatient:
            with self.assertRaises(ReplyTimeout):
                impatient.request(stop)
        self.harness.press("stop_debug")


class UniverseControl(HarnessCase):
    def test_save_clear_and_load_with_a_load_tag(self):
        self.client.request(text(5, "saved", "t1"))
        base = os.path.join(self.harness.folder, "x")
        given = os.path.join(self.harness.folder, "given.vlt")
        for path in (base, base, given, given):
            save = vobj_pb2.Vobj(id=9, type="Save")
            save.filepath.append(path)
            self.client.request(save)
        self.words("text")  # a query is answered after the jobs of earlier requests ran
        for name in ("x.vlt", "x__0.vlt", "given.vlt", "given__0.vlt"):
            with open(os.path.join(self.harness.folder, name), "rb") as f:
                self.assertEqual(f.read(4), b"VLTX", name)
        self.assertFalse(os.path.exists(base + "__1.vlt"))
        self.assertIn("Saving new .vlt file at " + base, self.harness.output())

        self.client.request(vobj_pb2.Vobj(id=10, type="ClearUniverse"))
        self.assertIsNone(self.words("text=saved"))

        load = vobj_pb2.Vobj(id=11, type="Load")
        load.filepath.append(base + ".vlt")
        tag = load.load.load_tag.add()
        tag.id, tag.tag = 50, "t1"
        self.client.request(load)
        self.assertEqual(self.words("vmodule.text=saved"), ["saved"])
        self.client.request(text(50, "rebound"))
        self.assertEqual(self.words("vmodule.text=rebound"), ["rebound"])
        self.assertIsNone(self.words("text=saved"))

    def test_close_window_ends_the_harness_with_status_zero(self):
        close = vobj_pb2.Vobj(id=3, type="CloseWindow")
        close.closewindow.close = True
        self.assertEqual(self.client.request(close).id, 3)
        self.assertEqual(self.harness.wait(timeout=10), 0)


class ManyClients(HarnessCase):
    def test_eight_clients_get_their_own_ids_back(self):
        failures = []

        def run(index):
            with Client(self.harness.url) as client:
                for i in range(2000):
                    id = index * 1_000_000 + i + 1
                    reply = client.request(text(id, "x"))
                    if reply.id != id:
                        failures.append((id, reply.id))

        threads = [threading.Thread(target=run, args=(c,)) for c in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=240)
        self.assertEqual(failures, [])
        self.assertFalse(any(t.is_alive() for t in threads))


class LoopbackTcp(HarnessCase):
    harness_args = ["--server", "127.0.0.1", "--port", str(free_tcp_port())]

    def test_tcp_on_loopback_serves_without_a_warning(self):
        self.assertEqual(self.client.request(text(4, "tcp")).id, 4)
        self.assertNotIn("Warning", self.harness.errors())


if __name__ == "__main__":
    unittest.main()
