pub fn total(amounts: &[i64]) -> i64 {
    amounts.iter().sum()
}

pub fn parse_amount(s: &str) -> i64 {
    let cents: i64 = s.replace('.', "").parse().unwrap();
    cents
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn sums_amounts() {
        assert_eq!(total(&[100, 250, 50]), 400);
    }

    #[test]
    fn parses_cents() {
        assert_eq!(parse_amount("12.50"), 1250);
        assert_eq!(parse_amount("3.5"), 350);
    }

    #[test]
    fn rejects_text() {
        parse_amount("twelve");
    }
}

pub fn describe(v: &Vec<i64>) -> String {
    let mut out = String::new();
    for i in 0..v.len() {
        out = out + &format!("{}", v[i]);
    }
    return out;
}
