import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

/** SLF4J API; the binding on the class path (logback-classic, slf4j-simple) writes with its defaults. */
public final class Slf4jApp {
  public static void main(String[] args) throws Exception {
    Work.run(Work.through(Logger.class, LoggerFactory::getLogger), Integer.parseInt(args[0]));
  }
}
