package com.quillmere.test;

import com.quillmere.player.QuillmerePlayerActivity;

/**
 * Puts the test classes back as a freshly started VM has them: a process holds one VM, which the
 * tests of a binary share. The answers the test classes give come from qmtest.* system
 * properties, so those are cleared too and a test sets its own.
 */
public class TestState {
  public static String reset() {
    for (String name : System.getProperties().stringPropertyNames()) {
      if (name.startsWith("qmtest.")) System.clearProperty(name);
    }
    TestBridge.instance = new TestBridge();
    TestBridge.calls = 0;
    TestBridge.lastKey = "";
    QuillmerePlayerActivity.currentActivity = new QuillmerePlayerActivity();
    QuillmerePlayerActivity.VIBRATOR.reset();
    return "";
  }

  public static String setProperty(String name, String value) {
    System.setProperty(name, value);
    return value;
  }
}
