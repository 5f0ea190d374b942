// QuillmereMainShareObject: the process-wide registry of shared objects, keyed by exact text.
// The unwrapped main key lives here; the game may keep its own objects too. A key may hold
// nothing (an empty std::any): Has is then true while Get answers nothing. Main thread only.
#pragma once

#include <any>
#include <map>
#include <string>

class QuillmereMainShareObject {
 public:
  static void Add(const std::string& key, std::any value);  // replaces an existing object
  static std::any Get(const std::string& key);              // empty when absent
  static bool ContainsKey(const std::string& key);
  static bool Has(const std::string& key);
  static void Remove(const std::string& key);
  static void Clear();
  // The map itself.
  static std::map<std::string, std::any>& objs();

 private:
  static std::map<std::string, std::any> _objects;
};
