"""Requests that would take the program's memory, over the real socket: each
one is answered, those over the API's budget with id 0 and a reply saying
why, and the program goes on answering."""

import unittest

from veltra_client import HarnessCase, text, vobj_pb2


class MemoryBudgets(HarnessCase):
    def assert_answered(self, reply, id):
        if reply.id == id:
            self.assertEqual(reply.name, "")
        else:
            self.assertEqual(reply.id, 0)
            self.assertIn("budget", reply.name)
            self.assertIn("nothing was done", reply.name)
        return reply.id == id

    def assert_alive(self):
        self.assertEqual(self.client.request(text(999, "still here")).id, 999)
        self.assertEqual(self.words("text=still here"), ["still here"])
        self.assertIsNone(self.harness.process.poll())

    def test_texts_of_one_eight_and_sixty_four_megabytes(self):
        for id, megabytes in ((1, 1), (2, 8), (3, 64)):
            with self.subTest(megabytes=megabytes):
                words = chr(ord("a") + id) * (megabytes << 20)
                shown = self.assert_answered(self.client.request(text(id, words)), id)
                query = self.query("text", subforms=False) if shown else None
                if shown:
                    self.assertIsNotNone(query)
        # Whatever was refused is nowhere in the tree, and said so.
        self.assertIn("nothing was done", self.harness.errors())
        self.assert_alive()

    def test_ten_thousand_texts_of_a_thousand_characters(self):
        shown = []
        for id in range(1, 10001):
            if self.assert_answered(self.client.request(text(id, "w%05d" % id + "x" * 994)), id):
                shown.append(id)
        # The default budget holds them all.
        self.assertEqual(len(shown), 10000)
        self.assert_alive()
        # A clear gives their room back: as many again fit after it.
        self.assertEqual(self.client.request(vobj_pb2.Vobj(id=20000, type="ClearUniverse")).id,
                         20000)
        for id in range(1, 10001):
            self.assertEqual(self.client.request(text(id, "v%05d" % id + "y" * 994)).id, id)
        self.assertEqual(self.words("text=v10000" + "y" * 994), ["v10000" + "y" * 994])

if __name__ == "__main__":
    unittest.main()
