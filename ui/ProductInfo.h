// The product's own facts, kept in one place: the About window shows them,
// the LICENSE file at the top of the tree carries the same years and author.
#pragma once

namespace ProductInfo {

inline constexpr char Name[] = "Varnbrook";
inline constexpr char Version[] = "1.5";
// UTF-8; the en dash joins the first and the last year.
inline constexpr char Years[] = "2008\u20132011";
inline constexpr char Author[] = "Ines Example";
inline constexpr char AuthorMail[] = "ines@example.org";
// What the About window shows for the web link, and where the link leads.
inline constexpr char WebAddress[] = "www.example.org/varnbrook";
inline constexpr char WebUrl[] = "https://www.example.org/varnbrook/";
inline constexpr char LicenceName[] = "MIT License";

}  // namespace ProductInfo
