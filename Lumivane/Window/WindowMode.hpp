#pragma once
// What a main window shows, by kind only (the window keeps the host, port, serial or file of its
// mode): the parts of the window that choose their layout by mode read this.
enum class WindowMode { chooser, live, server, android, remoteMac, instance, file };
