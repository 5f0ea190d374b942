package com.quillmere.player;

/**
 * Plays the player activity for the bridge tests: its descriptor comes from the system property
 * qmtest.descriptor (the text "<none>" makes the descriptor method answer null), else a
 * descriptor that names the test bridge.
 */
public class QuillmerePlayerActivity {
  public static QuillmerePlayerActivity currentActivity = new QuillmerePlayerActivity();

  public static final String DEFAULT_DESCRIPTOR =
      "{\"bridge\":{\"clazz\":\"com.quillmere.test.TestBridge\",\"instance\":\"instance\","
          + "\"on\":\"onCall\",\"do\":\"doCall\",\"is\":\"isCall\",\"jump\":\"jumpCall\","
          + "\"set\":\"setCall\",\"getInt\":\"getInt\",\"getString\":\"getString\","
          + "\"getLong\":\"getLong\",\"getFloat\":\"getFloat\",\"getDouble\":\"getDouble\","
          + "\"getObject\":\"getObject\"},\"other\":1}";

  /** The vibrator service for the haptics tests; other services are absent. */
  public static final com.quillmere.test.TestVibrator VIBRATOR = new com.quillmere.test.TestVibrator();

  public Object getSystemService(String name) {
    return name.equals("vibrator") ? VIBRATOR : null;
  }

  @Override
  public String toString() {
    String descriptor = System.getProperty("qmtest.descriptor");
    if (descriptor == null) return DEFAULT_DESCRIPTOR;
    if (descriptor.equals("<none>")) return null;
    return descriptor;
  }
}
