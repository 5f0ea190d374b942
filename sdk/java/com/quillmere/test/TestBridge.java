package com.quillmere.test;

/**
 * Plays the application's bridge class for the bridge tests. Its answers come from system
 * properties: qmtest.testConfig (absent: the empty text; "<none>": null), qmtest.versionCode
 * (default 42) and qmtest.productId (default "com.quillmere.example"). It counts every call.
 */
public class TestBridge {
  public static TestBridge instance = new TestBridge();
  public static int calls = 0;
  public static String lastKey = "";

  public String getString(String key, int flags, String arg) {
    calls++;
    lastKey = key;
    if (key.equals("testConfig")) {
      String config = System.getProperty("qmtest.testConfig", "");
      return config.equals("<none>") ? null : config;
    }
    if (key.equals("productId")) return System.getProperty("qmtest.productId", "com.quillmere.example");
    if (key.equals("throw")) throw new IllegalStateException("asked to throw");
    return key + ":" + flags + ":" + arg;
  }

  public int getInt(String key, int flags, String arg) {
    calls++;
    lastKey = key;
    if (key.equals("versionCode")) return Integer.getInteger("qmtest.versionCode", 42);
    return -2;
  }

  public int callCount() {
    return calls;
  }

  public String echo(String text, boolean upper) {
    return upper ? text.toUpperCase() : text;
  }
}
